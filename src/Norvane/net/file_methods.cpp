#include "Norvane/net/file_methods.h"

#include "Norvane/net/card_methods.h"
#include "Norvane/net/pin_methods.h"
#include "Norvane/net/service.h"
#include "TOOL/base/strings.h"
#include "log/log.h"
#include "windows/minidriver.h"

namespace {

constexpr NetMethodId kGetFileProperties = 0xA01B;
constexpr NetMethodId kReadFile = 0x744C;
constexpr NetMethodId kWriteFile = 0xF20E;
constexpr NetMethodId kCreateFile = 0xBEF1;
constexpr NetMethodId kDeleteFile = 0x6E2B;
constexpr NetMethodId kListing = 0xE72B;  // of the directories, or of the files in one
constexpr NetMethodId kCreateDirectory = 0xACE9;
constexpr NetMethodId kDeleteDirectory = 0x9135;

// Listing this name gives the directories.
constexpr std::string_view kDirectoriesName = "root";
constexpr std::string_view kDirDirEntry = "readDirDir_root_data";

// What a listed file's record holds in place of a file id.
constexpr FileId kListedFileId = 0xFF00;

// The access bytes' bit that grants reading alone.
constexpr uint8_t kReadRight = 0x04;
// The access bytes are the administrator's, the user's and everyone's rights.
constexpr size_t kEveryoneRights = 2;

using NetPath = FixedString<2 * kMaxCardNameSize + 2>;

// "dir\name", or "name" in the root.
NetPath pathOf(const CardName& dir, const CardName& name) {
    NetPath path;
    if (!dir.empty()) {
        (void)path.append(dir.view());
        (void)path.append("\\");
    }
    (void)path.append(name.view());
    return path;
}

CacheName contentEntry(const CardName& dir, const CardName& name) {
    if (dir.empty()) return cacheName("fs_%s_data", name.c_str());
    return cacheName("fs_%s_%s_data", dir.c_str(), name.c_str());
}

CacheName propertiesEntry(const NetPath& path) {
    return cacheName("getFileProperties_%s_data", path.c_str());
}

CacheName filesEntry(const CardName& dir) {
    return cacheName("getFiles_%s_data", dir.c_str());
}

// A name longer than the card's form is logged, and cut.
CardName listedName(const LogScope& log, ByteView text) {
    if (text.size() > kMaxCardNameSize) {
        log.message("nrvnet_getFiles", {logBytes("item->buffer", text), logInt("item->len", text.size())});
    }
    return cardName(textUpToNul(text));
}

void storeFiles(NrvContext& ctx, const CardName& dir, const FileDir& files) {
    ByteArray<kMaxFileDirSize> stored = {};
    if (encodeFileDir(files, stored)) vxCacheSet(ctx.publicCache, filesEntry(dir), stored);
}

void storeDirs(NrvContext& ctx, const DirDir& dirs) {
    ByteArray<kDirDirSize> stored = {};
    if (encodeDirDir(dirs, stored)) vxCacheSet(ctx.publicCache, kDirDirEntry, stored);
}

// Whose login a cached copy of the file needs, by its access bytes: the administrator's, the user's, or nobody's.
// nullopt when the copy cannot stand and the card is to be read.
std::optional<NrvRole> readerOfCachedCopy(const NetAccessBytes& access) {
    const auto [admin, user, everyone] = access;
    const auto grantsMore = [](uint8_t rights) { return (rights & ~kReadRight) != 0; };
    if (admin != 0 && grantsMore(user) && grantsMore(everyone)) return NrvRole::Admin;
    if (user != 0 && grantsMore(everyone)) return NrvRole::User;
    if (everyone != 0) return NrvRole::None;
    return std::nullopt;
}

// Whether the cached copy may be handed out. Without the login that it needs the card is asked, and decides: the rule
// demands logins for some files that anybody may read.
VxResult mayUseCachedCopy(NrvContext& ctx, const FileInfo& info, bool& usable) {
    const std::optional<NrvRole> reader = readerOfCachedCopy(info.netAccess);
    usable = reader == NrvRole::None;
    if (!reader || usable) return VXR_OK;
    return nrvnet_isAuthenticated(ctx, *reader, usable);
}

VxResult checkFreeMemory(NrvContext& ctx, size_t needed) {
    uint32_t free = 0;
    VX_TRY(nrvnet_getFreeMemory(ctx, free));
    return free < needed ? CKR_DEVICE_MEMORY : VXR_OK;
}

}  // namespace

bool nrvnet_isReadFree(const FileInfo& info) {
    return (info.netAccess[kEveryoneRights] & kReadRight) != 0;
}

VxResult nrvnet_getFileProperties(NrvContext& ctx, std::string_view dir, std::string_view name, FileInfo& info) {
    const CardName dirName = cardName(dir);
    const CardName fileName = cardName(name);
    const NetPath path = pathOf(dirName, fileName);
    LogScope log(kNetServiceModule, __func__, {logString("path", path.view())});
    const CacheName entry = propertiesEntry(path);

    Buffer cached;
    if (vxCacheGet(ctx.publicCache, entry, cached) == VXR_OK) {
        if (nrvnet_isAbsent(cached.view()))
            return log.fail(VXR_NOT_FOUND, "Obtained from cache status of file missing");
        if (nrvnetDecodeFileProperties(cached.view(), info)) return log.leave(VXR_OK);
    }

    // The token layer's directories answer for files that they do not list.
    if (dirName.view().starts_with(kP11Dir)) {
        FileDir files;
        VX_TRY(log, nrvnet_getFiles(ctx, dirName, files));
        if (!nrv_findEF(files, dirName, fileName)) {
            vxCacheSet(ctx.publicCache, entry, kNetAbsent);
            return log.leave(VXR_NOT_FOUND);
        }
    }

    NetValue answer;
    bool refused = false;
    const VxResult result =
        nrvnetInvoke(ctx, kGetFileProperties, {NetArg::text(path.view())}, NetType::ByteArray, answer, &refused);
    if (refused && result == VXR_NOT_FOUND) vxCacheSet(ctx.publicCache, entry, kNetAbsent);
    VX_TRY(log, result);
    if (answer.isNull || answer.bytes.empty()) return log.leave(kNetNoValue);
    if (answer.bytes.size() != kNetFilePropertiesSize || !nrvnetDecodeFileProperties(answer.bytes.view(), info)) {
        return log.fail(VXR_BAD_DATA, "Invalid file properties", {logBytes("properties", answer.bytes.view())});
    }
    vxCacheSet(ctx.publicCache, entry, answer.bytes.view());
    return log.leave(VXR_OK);
}

VxResult nrvnet_readFile(NrvContext& ctx, std::string_view dir, std::string_view name, size_t size, Buffer& data) {
    const NetPath path = pathOf(cardName(dir), cardName(name));
    LogScope log(kNetServiceModule, __func__, {logString("path", path.view()), logInt("size", size)});
    NetValue answer;
    VX_TRY(log, nrvnetInvoke(ctx, kReadFile, {NetArg::text(path.view()), NetArg::int32(static_cast<int32_t>(size))},
                             NetType::ByteArray, answer));
    if (answer.isNull) return log.leave(kNetNoValue);
    if (answer.bytes.size() > size) return log.fail(VXR_BUFFER_TOO_SMALL, "File longer than expected");
    data = std::move(answer.bytes);
    return log.leave(VXR_OK);
}

VxResult nrvnet_READ(NrvContext& ctx, std::string_view dir, std::string_view name, Buffer& data, bool isPublic) {
    const CardName dirName = cardName(dir);
    const CardName fileName = cardName(name);
    LogScope log(
        kNetServiceModule, __func__,
        {logString("dirName", dirName.view()), logString("fileName", fileName.view()), logInt("isPublic", isPublic)});
    FileInfo info;
    VX_TRY(log, nrvnet_getFileProperties(ctx, dirName, fileName, info));

    // Whatever the caller takes the file for, what not everyone may read stays out of the public cache.
    VxCache& cache = isPublic && nrvnet_isReadFree(info) ? ctx.publicCache : ctx.privateCache;
    const CacheName entry = contentEntry(dirName, fileName);
    Buffer content;
    if (vxCacheGet(cache, entry, content) == VXR_OK) {
        bool usable = false;
        VX_TRY(log, mayUseCachedCopy(ctx, info, usable));
        if (usable) {
            log.add({logSecretBytes("*data", content.view())});
            data = std::move(content);
            return log.leave(VXR_OK);
        }
    }

    if (const VxResult read = nrvnet_readFile(ctx, dirName, fileName, info.size, content); read != VXR_OK) {
        data.clear();
        return log.leave(read);
    }
    vxCacheSet(cache, entry, content.view());
    log.add({logSecretBytes("*data", content.view())});
    data = std::move(content);
    return log.leave(VXR_OK);
}

VxResult nrvnet_writeFile(NrvContext& ctx, std::string_view dir, std::string_view name, ByteView data, bool isPublic,
                          bool updateCache) {
    const CardName dirName = cardName(dir);
    const CardName fileName = cardName(name);
    const NetPath path = pathOf(dirName, fileName);
    LogScope log(kNetServiceModule, __func__,
                 {logString("parentDirName", dirName.view()), logString("fileName", fileName.view()),
                  logInt("isPublic", isPublic), logInt("bUpdateCache", updateCache)});
    if (data.empty()) return log.leave(VXR_OK);
    VX_TRY(log, checkFreeMemory(ctx, data.size()));

    const VxResult result = nrvnetInvoke(ctx, kWriteFile, {NetArg::text(path.view()), NetArg::array(data)});
    // Whatever the outcome, the card's copy may have changed.
    vxCacheClear(ctx.publicCache, propertiesEntry(path));
    vxCacheClear(ctx.publicCache, kNetFreeSpaceEntry);
    const CacheName entry = contentEntry(dirName, fileName);
    nrv_dropCached(ctx, entry);
    VX_TRY(log, result);
    if (updateCache) vxCacheSet(isPublic ? ctx.publicCache : ctx.privateCache, entry, data);
    return log.leave(VXR_OK);
}

VxResult nrvnet_createFile(NrvContext& ctx, std::string_view dir, std::string_view name, const NetAccessBytes& access,
                           size_t initialSize) {
    const CardName dirName = cardName(dir);
    const CardName fileName = cardName(name);
    const NetPath path = pathOf(dirName, fileName);
    LogScope log(kNetServiceModule, __func__,
                 {logString("parentDirName", dirName.view()), logString("fileName", fileName.view()),
                  logInt("initialSize", initialSize)});
    VX_TRY(log, checkFreeMemory(ctx, initialSize));
    FileDir files;
    VX_TRY(log, nrvnet_getFiles(ctx, dirName, files));

    const VxResult result = nrvnetInvoke(
        ctx, kCreateFile,
        {NetArg::text(path.view()), NetArg::array(access), NetArg::int32(static_cast<int32_t>(initialSize))});
    vxCacheClear(ctx.publicCache, filesEntry(dirName));
    vxCacheClear(ctx.publicCache, propertiesEntry(path));
    vxCacheClear(ctx.publicCache, kNetFreeSpaceEntry);
    nrv_dropCached(ctx, contentEntry(dirName, fileName));
    return log.leave(result);
}

VxResult nrvnet_deleteFile(NrvContext& ctx, std::string_view dir, std::string_view name) {
    const CardName dirName = cardName(dir);
    const CardName fileName = cardName(name);
    const NetPath path = pathOf(dirName, fileName);
    LogScope log(kNetServiceModule, __func__, {logString("path", path.view())});
    FileDir files;
    VX_TRY(log, nrvnet_getFiles(ctx, dirName, files));
    const std::optional<size_t> index = nrv_findEF(files, dirName, fileName);
    if (!index) return log.leave(VXR_NOT_FOUND);

    const VxResult result = nrvnetInvoke(ctx, kDeleteFile, {NetArg::text(path.view())});
    nrv_dropCached(ctx, contentEntry(dirName, fileName));
    vxCacheClear(ctx.publicCache, propertiesEntry(path));
    vxCacheClear(ctx.publicCache, kNetFreeSpaceEntry);
    if (result != VXR_OK) {
        vxCacheClear(ctx.publicCache, filesEntry(dirName));
        return log.leave(result);
    }
    FileDir rest;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i != *index) (void)rest.push(files[i]);
    }
    storeFiles(ctx, dirName, rest);
    return log.leave(VXR_OK);
}

VxResult nrvnet_getFiles(NrvContext& ctx, std::string_view dir, FileDir& files) {
    const CardName dirName = cardName(dir);
    LogScope log(kNetServiceModule, __func__, {logString("path", dirName.view())});
    const CacheName entry = filesEntry(dirName);
    Buffer cached;
    if (vxCacheGet(ctx.publicCache, entry, cached) == VXR_OK) {
        if (nrvnet_isNone(cached.view())) {
            files.clear();
            return log.leave(VXR_OK);
        }
        if (decodeFileDir(cached.view(), files)) return log.leave(VXR_OK);
    }

    NetValue names;
    bool refused = false;
    const VxResult result =
        nrvnetInvoke(ctx, kListing, {NetArg::text(dirName.view())}, NetType::TextArray, names, &refused);
    if (refused) {
        if (result == VXR_NOT_FOUND) vxCacheSet(ctx.publicCache, entry, kNetNone);
        files.clear();
        return log.leave(VXR_OK);
    }
    VX_TRY(log, result);
    FileDir listed;
    for (const Buffer& text : names.texts) {
        const FileDirRecord record{.id = kListedFileId, .name = listedName(log, text.view()), .dir = dirName};
        if (!listed.push(record))
            return log.fail(VXR_BAD_DATA, "Too many files", {logInt("count", names.texts.size())});
    }
    storeFiles(ctx, dirName, listed);
    files = listed;
    return log.leave(VXR_OK);
}

VxResult nrvnet_readDirDir(NrvContext& ctx, DirDir& dirs) {
    LogScope log(kNetServiceModule, __func__);
    Buffer cached;
    if (vxCacheGet(ctx.publicCache, kDirDirEntry, cached) == VXR_OK) {
        if (nrvnet_isNone(cached.view())) {
            dirs.clear();
            return log.leave(VXR_NOT_FOUND);
        }
        if (decodeDirDir(cached.view(), dirs)) return log.leave(VXR_OK);
    }

    NetValue names;
    bool refused = false;
    const VxResult result =
        nrvnetInvoke(ctx, kListing, {NetArg::text(kDirectoriesName)}, NetType::TextArray, names, &refused);
    if (refused) {
        if (result == VXR_NOT_FOUND) vxCacheSet(ctx.publicCache, kDirDirEntry, kNetNone);
        dirs.clear();
        return log.leave(VXR_NOT_FOUND);
    }
    VX_TRY(log, result);
    DirDir listed;
    for (const Buffer& text : names.texts) {
        if (!listed.push({.name = cardName(textUpToNul(text.view()))})) {
            return log.fail(VXR_BAD_DATA, "Too many directories", {logInt("count", names.texts.size())});
        }
    }
    storeDirs(ctx, listed);
    dirs = listed;
    return log.leave(VXR_OK);
}

VxResult nrvnet_createDirectory(NrvContext& ctx, std::string_view dir, const NetAccessBytes& access) {
    const CardName dirName = cardName(dir);
    LogScope log(kNetServiceModule, __func__, {logString("dir", dirName.view())});
    DirDir dirs;
    if (const VxResult listed = nrvnet_readDirDir(ctx, dirs); listed != VXR_OK && listed != VXR_NOT_FOUND) {
        return log.leave(listed);
    }

    const VxResult result = nrvnetInvoke(ctx, kCreateDirectory, {NetArg::text(dirName.view()), NetArg::array(access)});
    vxCacheClear(ctx.publicCache, kNetFreeSpaceEntry);
    if (result != VXR_OK) {
        vxCacheClear(ctx.publicCache, kDirDirEntry);
        return log.leave(result);
    }
    vxCacheSet(ctx.publicCache, filesEntry(dirName), kNetNone);
    if (dirs.push({.name = dirName})) {
        storeDirs(ctx, dirs);
    } else {
        vxCacheClear(ctx.publicCache, kDirDirEntry);
    }
    return log.leave(VXR_OK);
}

VxResult nrvnet_deleteDirectory(NrvContext& ctx, std::string_view dir) {
    const CardName dirName = cardName(dir);
    LogScope log(kNetServiceModule, __func__, {logString("dir", dirName.view())});
    DirDir dirs;
    const VxResult listed = nrvnet_readDirDir(ctx, dirs);
    if (listed != VXR_OK && listed != VXR_NOT_FOUND) return log.leave(listed);
    const std::optional<size_t> index = nrv_findDirIndex(dirs, dirName);
    if (!index) return log.leave(SCARD_E_DIR_NOT_FOUND);
    FileDir files;
    VX_TRY(log, nrvnet_getFiles(ctx, dirName, files));
    if (!files.empty()) return log.leave(VXR_DIR_NOT_EMPTY);

    const VxResult result = nrvnetInvoke(ctx, kDeleteDirectory, {NetArg::text(dirName.view())});
    vxCacheClear(ctx.publicCache, filesEntry(dirName));
    vxCacheClear(ctx.publicCache, kNetFreeSpaceEntry);
    if (result != VXR_OK) {
        vxCacheClear(ctx.publicCache, kDirDirEntry);
        return log.leave(result);
    }
    DirDir rest;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (i != *index) (void)rest.push(dirs[i]);
    }
    storeDirs(ctx, rest);
    return log.leave(VXR_OK);
}

void nrvnet_dropCachedFileData(NrvContext& ctx, std::string_view dir, std::string_view name) {
    nrv_dropCached(ctx, contentEntry(cardName(dir), cardName(name)));
}
