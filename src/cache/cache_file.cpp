#include "cache/cache_file.h"

#include "TOOL/base/errors.h"
#include "TOOL/base/file.h"
#include "TOOL/base/strings.h"
#include "cache/kept_image.h"
#include "log/log.h"
#include "windows/folders.h"
#include "windows/kept_security.h"
#include "windows/object_security.h"
#include "windows/shared_file.h"

namespace {

constexpr uint32_t kVersion = 0x2DF4A581;
constexpr uint32_t kMacOffset = sizeof kVersion;
constexpr uint32_t kDataOffset = kMacOffset + sizeof(CacheMac);

// A holder reads or writes the file and closes it at once. Any user may open it and lock it, so a process that has
// waited this long goes on without the file.
constexpr int64_t kMaxLockWaitMs = 2000;

LogScope logFileCall(const char* function, LogItems arguments = {}) {
    return {"Cache_file", function, arguments, LogLayer::Other, kLogLevelDetail};
}

VxResult ioFailure(const char* call) {
    logMessage(call, {logInt("std_errno()", GetLastError())});
    return VXR_FAILED;
}

VxResult readAt(const CacheFile& file, uint32_t offset, MutableBytes out) {
    if (!fileSeek(file.get(), offset)) return ioFailure("std_seek");
    return out.empty() || fileRead(file.get(), out) ? VXR_OK : ioFailure("std_read");
}

VxResult writeAt(const CacheFile& file, uint32_t offset, ByteView bytes) {
    if (!fileSeek(file.get(), offset)) return ioFailure("std_seek");
    return bytes.empty() || fileWrite(file.get(), bytes) ? VXR_OK : ioFailure("std_write");
}

bool cacheFolder(PathString& path) {
    return getTempDir(path) && path.append("\\Vexor.cache");
}

// Windows takes these for devices in every folder, whatever follows a dot or a blank.
bool namesDevice(std::string_view name) {
    std::string_view stem = name.substr(0, name.find_first_of(". "));
    const auto is = [&stem](std::string_view device) { return equalsIgnoreCase(stem, device); };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$")) return true;
    if (stem.empty() || stem.back() < '0' || stem.back() > '9') return false;
    stem.remove_suffix(1);
    return is("COM") || is("LPT");
}

bool isPlainInFileName(char c) {
    return c >= ' ' && c <= '~' && std::string_view(R"(\/:*?"<>|%)").find(c) == std::string_view::npos;
}

// What names the card's file: its serial without the blanks and controls at its end.
std::string_view namingPart(const CardSerial& serial) {
    std::string_view name = asText(serial);
    while (!name.empty() && static_cast<uint8_t>(name.back()) <= ' ') name.remove_suffix(1);
    return name;
}

// The serial comes from the card. Whatever in it would mean something to Windows is written as %XX.
bool appendFileName(PathString& path, const CardSerial& serial) {
    const std::string_view name = namingPart(serial);
    for (size_t i = 0; i < name.size(); ++i) {
        const bool plain = isPlainInFileName(name[i]) && (i != 0 || !namesDevice(name));
        if (plain ? !path.append(name.substr(i, 1)) : !strPrintf(path, "%s%%%02X", path.c_str(), serial[i])) {
            return false;
        }
    }
    return path.append(".cache");
}

// What a file that a process makes is given stays the same while the process lives.
constinit KeptSecurity newFileSecurity;

PSECURITY_DESCRIPTOR securityOf(const SECURITY_ATTRIBUTES* attributes) {
    return attributes != nullptr ? attributes->lpSecurityDescriptor : nullptr;
}

// The file's own name, which holds no separator: the serial's are written as %XX.
std::string_view fileNameOf(const PathString& path) {
    return path.view().substr(path.view().find_last_of('\\') + 1);
}

// Whoever made an empty file has not had the lock yet, or has died: the first writer gives it the version word.
bool establishVersion(const CacheFile& file, CacheFileUse use) {
    ByteArray<sizeof kVersion> expected{};
    ByteWriter(expected).le32(kVersion);
    if (uint32_t size = 0; use == CacheFileUse::Write && fileSize(file.get(), size) && size == 0) {
        return writeAt(file, 0, expected) == VXR_OK;
    }
    ByteArray<sizeof kVersion> stored{};
    if (readAt(file, 0, stored) != VXR_OK) return false;
    if (stored != expected) logMessage("verBuf!=ver0");
    return stored == expected;
}

// Whatever the file holds decides what this process believes of the card, the PIN's policy among it. Every user may
// write into the folder, and anybody can compute the MAC, so a file counts only when it belongs to an account that
// gains nothing by deceiving this process and nobody else may change it. Others are left alone, as if there were none.
bool isTrustedFile(HANDLE file) {
    return onlyTrustedAccountsMayChange(file, SE_FILE_OBJECT);
}

// One count for each file: what names the file, with its letters in the one case, for file names know no other, and
// in hexadecimal, for a kernel object's name must not hold what the card chose.
bool countName(const CardSerial& serial, FixedString<64>& name) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    if (!name.assign("Vexor.cache.")) return false;
    for (const char c : namingPart(serial)) {
        const auto folded = static_cast<uint8_t>(asciiLower(c));
        const char digits[] = {kDigits[folded >> 4], kDigits[folded & 0xF]};
        if (!name.append({digits, 2})) return false;
    }
    return true;
}

}  // namespace

bool cacheFileCountOpen(const CardSerial& serial, SharedCount& count) {
    FixedString<64> name;
    return count.isOpen() || (countName(serial, name) && count.open(name.c_str()));
}

void vxCacheCreateDir() {
    const LogScope log = logFileCall(__func__);
    if (PathString folder; cacheFolder(folder)) createSharedFolder(folder);
}

bool namesSameCacheFile(const CardSerial& first, const CardSerial& second) {
    return equalsIgnoreCase(namingPart(first), namingPart(second));
}

bool cacheFilePath(const CardSerial& serial, PathString& path) {
    return cacheFolder(path) && path.append("\\") && appendFileName(path, serial);
}

HANDLE CacheFolder::get() {
    if (PathString path; !handle_ && cacheFolder(path)) handle_ = openSharedFolder(path);
    return handle_.get();
}

CacheFile cacheFileOpen(const CardSerial& serial, CacheFileUse use, CacheFolder& folder) {
    const LogScope log = logFileCall(__func__);
    PathString path;
    if (!cacheFilePath(serial, path)) return {};

    // Only a file that this opening may make needs an access list of its own.
    const bool writing = use == CacheFileUse::Write;
    const SharedOpen open = writing ? SharedOpen::OrCreate : SharedOpen::Existing;
    const SECURITY_ATTRIBUTES* ownerWrites = writing ? newFileSecurity.get(makeReadOnlyForOthersSd) : nullptr;
    if (writing && ownerWrites == nullptr) return {};
    const HANDLE in = folder.get();
    UniqueHandle handle;
    bool created = false;
    if (in != nullptr) {
        handle = openSharedFileIn(
            in, fileNameOf(path),
            {.open = open, .share = FILE_SHARE_READ | FILE_SHARE_WRITE, .security = securityOf(ownerWrites)}, &created);
    }
    if (!handle) {
        log.message("CreateFile", {logString("path", path), logInt("GetLastError()", GetLastError())});
        return {};
    }
    if (!created && !isTrustedFile(handle.get())) {
        log.message("Cache file of another user", {logString("path", path)});
        return {};
    }

    // The lock comes first: it covers the version word, which cannot be read while another holds it.
    if (!fileLock(handle.get(), kMaxLockWaitMs)) {
        log.message("fileLock", {logString("path", path), logInt("GetLastError()", GetLastError())});
        return {};
    }
    CacheFile file(handle.release());
    if (!establishVersion(file, use)) return {};
    return file;
}

CacheFile cacheFileOpen(const CardSerial& serial, CacheFileUse use) {
    CacheFolder folder;
    return cacheFileOpen(serial, use, folder);
}

void cacheFileFinal() {
    newFileSecurity.release();
}

void cacheFileClose(HANDLE file) {
    fileUnlock(file);
    CloseHandle(file);
}

VxResult cachePersistentGetDataSize(const CacheFile& file, size_t& size) {
    LogScope log = logFileCall(__func__);
    uint32_t length = 0;
    if (!fileSize(file.get(), length) || length < kDataOffset) return log.leave(VXR_FAILED);
    size = length - kDataOffset;
    return log.leave(VXR_OK);
}

VxResult cachePersistentReadMac(const CacheFile& file, CacheMac& mac) {
    LogScope log = logFileCall(__func__);
    return log.leave(readAt(file, kMacOffset, mac));
}

VxResult cachePersistentWriteMac(const CacheFile& file, const CacheMac& mac) {
    LogScope log = logFileCall(__func__);
    return log.leave(writeAt(file, kMacOffset, mac));
}

VxResult cachePersistentReadData(const CacheFile& file, MutableBytes data) {
    LogScope log = logFileCall(__func__, {logInt("size", data.size())});
    return log.leave(readAt(file, kDataOffset, data));
}

VxResult cachePersistentWriteData(const CacheFile& file, ByteView data) {
    LogScope log = logFileCall(__func__, {logInt("size", data.size())});
    VX_TRY(log, writeAt(file, kDataOffset, data));
    // A file that ends where the content does holds nothing behind it to cut: a content no shorter than the last.
    if (uint32_t size = 0; fileSize(file.get(), size) && size == kDataOffset + data.size()) return log.leave(VXR_OK);
    return log.leave(fileTruncate(file.get()) ? VXR_OK : ioFailure("std_write"));
}

namespace {

// A file that another holds open cannot be deleted before it is closed. Cut to its version word, it says nothing of
// the card meanwhile, and the next writer fills it again.
VxResult emptyInPlace(const CardSerial& serial, CacheFolder& folder) {
    const CacheFile file = cacheFileOpen(serial, CacheFileUse::Write, folder);
    if (!file) return VXR_FAILED;
    if (!fileSeek(file.get(), kMacOffset) || !fileTruncate(file.get())) return ioFailure("std_truncate");
    return VXR_OK;
}

bool deleteFile(const CardSerial& serial, CacheFolder& folder) {
    PathString path;
    if (!cacheFilePath(serial, path)) return true;
    const HANDLE in = folder.get();
    return in != nullptr && deleteSharedFileIn(in, fileNameOf(path));
}

VxResult removeFile(const CardSerial& serial, CacheFolder& folder, const LogScope& log) {
    if (deleteFile(serial, folder)) return VXR_OK;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return VXR_OK;
    log.message("deleteSharedFile", {logInt("GetLastError()", error)});
    return error == ERROR_SHARING_VIOLATION ? emptyInPlace(serial, folder) : win32ToError(error);
}

}  // namespace

// Counted whatever became of the file. A change of the card comes after a withdrawal, which must tell every process
// that remembers the file, and some other program may have removed the file untold before it.
VxResult cachePersistentClear(const CardSerial& serial, const SharedCount& changes, CacheFolder& folder) {
    LogScope log = logFileCall(__func__);
    forgetCacheImage(serial);
    const VxResult result = removeFile(serial, folder, log);
    changes.add();
    return log.leave(result);
}

VxResult cachePersistentClear(const CardSerial& serial, const SharedCount& changes) {
    CacheFolder folder;
    return cachePersistentClear(serial, changes, folder);
}
