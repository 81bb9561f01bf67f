/*
 * Presents the card's files to Windows as a small file system, in a form that can differ from what
 * is stored. Certificates and the root store may be compressed and the container map stretched to
 * its full size, and the size query follows the same rules as the read, so that a caller can ask
 * for the size, allocate and read. Writes check the input, try a login where the card may want
 * one, and leave the final decision to the card. Deleting a certificate also removes the token
 * layer's objects for the same container. Listings and lookups go through the card's file and
 * directory tables.
 */
#include "Norvane/md/files.h"

#include "Norvane/card/card_props.h"
#include "Norvane/card/identity.h"
#include "Norvane/cert_compression.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/root_store.h"
#include "Norvane/context.h"
#include "Norvane/fs/access.h"
#include "Norvane/fs/create.h"
#include "Norvane/fs/delete.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/marker.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "Norvane/net/net_model.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_pad.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/strings.h"
#include "log/log.h"
#include "windows/minidriver.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_md";

bool isRootStore(std::string_view dir, std::string_view name) {
    return dir == kMscpDir && name == kMsRootsName;
}

bool isRoot(std::string_view dir) {
    // Tests the name in its card form, so whatever cardName reduces to nothing counts as the root.
    return cardName(dir).empty();
}

// The certificate files of the containers, "ksc" or "kxc" and the container's index.
bool isCertificateFile(std::string_view name) {
    return name.starts_with("ksc") || name.starts_with("kxc");
}

// Certificates and the store are handed out compressed, whatever form the card keeps them in. The certification test
// tool sees them as they are stored.
bool presentsMscpFiles(std::string_view dir) {
    return dir == kMscpDir && !isCertTestProcess();
}

// The file-system card's certificates are handed out compressed, at the size of that form. The .NET card tells the
// size that it keeps, so its certificates are handed out as they are kept: the caller gets back what it wrote.
bool presentsCompressedCertificate(const NrvContext& ctx, std::string_view dir, std::string_view name) {
    return !ctx.facts.isNet && presentsMscpFiles(dir) && isCertificateFile(name);
}

VxResult presentedRootStore(NrvContext& ctx, Buffer& content) {
    Buffer bag;
    VX_TRY(readMSROOTSFile(ctx, bag));
    // Content of fewer than two bytes is handed out as it is, so an empty store stays empty
    // instead of becoming a compressed nothing.
    if (propIsOn("DisableMSRootsCompression") || bag.size() < 2) {
        content = std::move(bag);
        return VXR_OK;
    }
    return nrv_compressCert(bag.view(), content);
}

VxResult presentedCertificate(NrvContext& ctx, std::string_view dir, std::string_view name, Buffer& content) {
    Buffer stored;
    VX_TRY(nrv_readByName(ctx, dir, name, stored));
    // The check for compression keeps a certificate that was stored compressed from being packed a
    // second time.
    if (stored.size() < 2 || isCompressedCert(stored.view())) {
        content = std::move(stored);
        return VXR_OK;
    }
    return nrv_compressCert(stored.view(), content);
}

// 0 when the card does not say.
uint32_t maxContainers(NrvContext& ctx) {
    // The facts are asked first, which saves reading the properties record when they already hold
    // the number.
    if (ctx.facts.maxContainers != 0) return ctx.facts.maxContainers;
    CardPropertiesRecord props;
    return nrv_readCardProps(ctx, props) == VXR_OK ? props.maxContainers : 0;
}

bool presentsContainerMap(const NrvContext& ctx, std::string_view dir, std::string_view name) {
    // With the setting on, or on a .NET card, the map is read and sized like an ordinary file.
    return dir == kMscpDir && name == kCmapFileName && !propIsOn("SkipCMapFileCheck") && !ctx.facts.isNet;
}

VxResult presentedContainerMap(NrvContext& ctx, Buffer& content) {
    const uint32_t maximum = maxContainers(ctx);
    // Without a maximum the full size cannot be worked out, so the stored bytes go out unchanged.
    if (maximum == 0) return nrv_readByName(ctx, kMscpDir, kCmapFileName, content);
    Buffer map;
    VX_TRY(nrvmd_readCmapfile(ctx, maximum, false, map));
    const size_t fullSize = maximum * kContainerMapRecordSize;
    // A map that is too short is lengthened and a longer one is not cut. With a maximum of 15 and
    // 10 records stored, the caller gets 15 records' worth of bytes.
    if (map.size() < fullSize) VX_TRY(map.resize(fullSize));
    content = std::move(map);
    return VXR_OK;
}

VxResult presentedContent(NrvContext& ctx, std::string_view dir, std::string_view name, Buffer& content) {
    if (isRootStore(dir, name)) return presentedRootStore(ctx, content);
    // The marker is asked for through a call of its own on either kind of card and handed out as
    // the bytes of the CardMarker structure.
    if (isRoot(dir) && name == kCardCfName) {
        CardMarker marker{};
        VX_TRY(ctx.facts.isNet ? nrvnet_getMarker(ctx, marker) : nrv_getMarker(ctx, marker));
        return content.assign(marker);
    }
    if (isRoot(dir) && name == kCardIdName && !ctx.facts.isNet) return nrv_readCardIdFile(ctx, content);
    // The names handled above skip this check. From here on a missing directory is reported before
    // the file is looked for.
    VX_TRY(nrv_checkDirExists(ctx, dir));
    if (presentsCompressedCertificate(ctx, dir, name)) return presentedCertificate(ctx, dir, name, content);
    // For the certification tool presentsMscpFiles is false, so it gets the map as stored.
    if (presentsMscpFiles(dir) && presentsContainerMap(ctx, dir, name)) return presentedContainerMap(ctx, content);
    return nrv_readByName(ctx, dir, name, content);
}

// The size that the card's file directory records, and who may use the file.
VxResult recordedFileInfo(NrvContext& ctx, std::string_view dir, std::string_view name, MdFileInfo& info) {
    VX_TRY(nrv_checkDirExists(ctx, dir));
    FileDir files;
    VX_TRY(nrv_readFileDir(ctx, dir, files));
    const std::optional<size_t> index = nrv_findEF(files, dir, name);
    if (!index) return SCARD_E_FILE_NOT_FOUND;
    info = {.size = files[*index].size, .access = nrv_mdAccessFromFileRec(files[*index])};
    return VXR_OK;
}

// A name as Windows lists it: up to the first zero or blank.
std::string_view listedName(const CardName& name) {
    const std::string_view text = name.view();
    // Without a blank, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find(' '));
}

// Names follow one another, each closed by a zero byte: "a" and "bc" become 61 00 62 63 00.
VxResult appendName(Buffer& names, std::string_view name) {
    VX_TRY(names.append(asBytes(name)));
    const uint8_t terminator = 0;
    return names.append({&terminator, 1});
}

}  // namespace

VxResult nrv_md_getFileInfo(NrvContext& ctx, std::string_view dir, std::string_view name, MdFileInfo& info) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name)});
    if (isRootStore(dir, name)) {
        Buffer content;
        // The store is built in full just to learn its length. This is the same function that the
        // read uses, so the two agree on the size.
        VX_TRY(log, presentedRootStore(ctx, content));
        info = {.size = content.size(), .access = FileAccessKind::EveryoneReadUserWrite};
        return log.leave(VXR_OK);
    }
    if (ctx.facts.isNet) {
        FileInfo properties;
        // The .NET card is asked directly for size and access, without the file table used below.
        VX_TRY(log, nrv_getInfoByName(ctx, dir, name, properties));
        info = {.size = properties.size, .access = nrv_mdAccessFromAcBytes(properties.netAccess)};
        return log.leave(VXR_OK);
    }

    // Filled locally and copied out at the end, so a failure on the way leaves the caller's info
    // untouched.
    MdFileInfo found;
    VX_TRY(log, recordedFileInfo(ctx, dir, name, found));
    if (presentsCompressedCertificate(ctx, dir, name)) {
        Buffer content;
        VX_TRY(log, presentedCertificate(ctx, dir, name, content));
        // Replaces the stored size by that of the compressed form. With 1200 bytes stored and 900
        // compressed, the old figure would make the read deliver 900 bytes and 300 zeros after
        // them.
        found.size = content.size();
    }
    if (presentsContainerMap(ctx, dir, name)) {
        // The larger of the two wins, as in presentedContainerMap, which lengthens a map but does
        // not shorten it. An unknown maximum counts as 0 and leaves the recorded size.
        found.size = std::max<size_t>(found.size, maxContainers(ctx) * kContainerMapRecordSize);
    }
    log.add({logInt("size", found.size), logInt("access", found.access)});
    info = found;
    return log.leave(VXR_OK);
}

VxResult nrv_md_readFile(NrvContext& ctx, std::string_view dir, std::string_view name, MutableBytes out) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name), logInt("size", out.size())});
    if (out.data() == nullptr) return log.leave(CKR_FUNCTION_FAILED);
    Buffer content;
    VX_TRY(log, presentedContent(ctx, dir, name, content));
    // A buffer smaller than the content gets its beginning, and the call still succeeds.
    const ByteView shown = atMost(content.view(), out.size());
    (void)copyBytes(out, shown);
    // Clears the rest of the buffer, so that no old memory is taken for file content: 10 bytes
    // read into a buffer of 16 are followed by 6 zeros.
    std::fill(out.begin() + static_cast<ptrdiff_t>(shown.size()), out.end(), uint8_t{0});
    return log.leave(VXR_OK);
}

VxResult nrv_md_enumFiles(NrvContext& ctx, std::string_view dir, Buffer& names) {
    LogScope log(kModule, __func__, {logString("dir", dir)});
    VX_TRY(log, nrv_checkDirExists(ctx, dir));
    FileDir files;
    VX_TRY(log, nrv_readFileDir(ctx, dir, files));
    // Converted once to the form that the records hold, so that the comparison in the loop is like
    // with like.
    const CardName wanted = cardName(dir);
    Buffer listed;
    for (const FileDirRecord& record : files) {
        // A record with id 0 is passed over even when its directory matches.
        if (record.dir != wanted || record.id == 0) continue;
        VX_TRY(log, appendName(listed, listedName(record.name)));
    }
    // The caller's buffer is replaced after the list is complete; a failure halfway leaves it as
    // it was.
    names = std::move(listed);
    return log.leave(VXR_OK);
}

VxResult nrv_md_enumDirs(NrvContext& ctx, Buffer& names) {
    LogScope log(kModule, __func__);
    DirDir dirs;
    VX_TRY(log, nrv_readDirDir(ctx, dirs));
    Buffer listed;
    for (const DirDirRecord& record : dirs) {
        if (record.name.empty()) continue;
        VX_TRY(log, appendName(listed, listedName(record.name)));
    }
    names = std::move(listed);
    return log.leave(VXR_OK);
}

VxResult nrv_md_getFreeSpace(NrvContext& ctx, MdFreeSpace& space) {
    LogScope log(kModule, __func__);
    uint32_t freeBytes = 0;
    VX_TRY(log, ctx.facts.isNet ? nrvnet_getFreeMemorySlot(ctx, freeBytes) : nrv_getFreeMemory(ctx, freeBytes));
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    uint32_t used = 0;
    // Records beyond the maximum are not counted. So used cannot exceed the maximum, and the
    // unsigned subtraction below cannot wrap.
    for (size_t i = 0; i < std::min<size_t>(info.records.size(), info.maximum); ++i) used += info.records[i].is_used;
    space = {.freeBytes = freeBytes, .freeContainers = info.maximum - used, .maxContainers = info.maximum};
    log.add({logInt("freeBytes", freeBytes), logInt("freeContainers", space.freeContainers),
             logInt("maxContainers", space.maxContainers)});
    return log.leave(VXR_OK);
}

namespace {

// The user's login, or else the administrator's, is tried before a write on the cards that may need one. The card
// decides whether what was logged in suffices.
void tryLoginForWrite(NrvContext& ctx) {
    // Other cards get no login attempt here; for them the write goes ahead with whoever is logged
    // in already.
    if (!ctx.facts.isStaticProfile && !nrv_ppadCanVerify(ctx)) return;
    // The administrator is tried only after the user's login has failed. Both results are dropped,
    // because a missing right shows up as the error of the write itself.
    if (nrv_ensureLoginUser(ctx) != VXR_OK) (void)nrv_ensureLoginAdmin(ctx);
}

// Refused before anything reaches the card, a login included.
VxResult checkContainerMapSize(NrvContext& ctx, ByteView data) {
    CardPropertiesRecord props;
    VX_TRY(nrv_readCardProps(ctx, props));
    const size_t expectedSize = size_t{props.maxContainers} * kContainerMapRecordSize;
    // A shorter map is accepted, and so is an empty one, which writeContainerMap treats as a
    // request to clear.
    if (data.size() <= expectedSize) return VXR_OK;
    logMessage("Input size is bigger then expected", {logInt("expectedSize", expectedSize)});
    return SCARD_E_INVALID_VALUE;
}

VxResult writeContainerMap(NrvContext& ctx, ByteView data) {
    // The certification tool's empty write goes to the card as it is.
    if (!data.empty() || isCertTestProcess()) return nrv_WRITE_BY_NAME(ctx, kMscpDir, kCmapFileName, data);
    // An empty map clears the file.
    MdFileInfo info;
    // Takes the recorded size, not the one from nrv_md_getFileInfo, which may be raised to the
    // full map and so exceed the file.
    VX_TRY(recordedFileInfo(ctx, kMscpDir, kCmapFileName, info));
    Buffer zeros;
    // Clearing relies on resize filling the new bytes with zero.
    VX_TRY(zeros.resize(info.size));
    return nrv_WRITE_BY_NAME(ctx, kMscpDir, kCmapFileName, zeros.view());
}

// On either card the identifier is the administrator's to write.
VxResult writeCardId(NrvContext& ctx, ByteView data) {
    // Unlike tryLoginForWrite, a failed login ends the write here.
    VX_TRY(nrv_ensureLoginAdmin(ctx));
    // File-system cards whose applet passes this version test take the identifier through a call
    // of its own; the others, and the .NET card, have it written as a plain file.
    if (!ctx.facts.isNet && ctx.facts.appVersion.inSeriesFrom(4, 4)) return nrv_writeCardGuid(ctx, data);
    return nrv_WRITE_BY_NAME(ctx, kRootDir, kCardIdName, data);
}

std::optional<FileAccessKind> kindOfCondition(uint32_t accessCondition) {
    // The numbers 1 to 6 are cast straight to the enumeration, so its values must stay in step
    // with them. 7 is mapped by name, and 0 or 8 gives nothing, which nrv_md_createFile refuses.
    if (accessCondition >= 1 && accessCondition <= 6) return static_cast<FileAccessKind>(accessCondition);
    if (accessCondition == 7) return FileAccessKind::Permanent;
    return std::nullopt;
}

// The object files of the token layer that belong to a container's certificate: "pubksc05", "prikxc05", and with the
// setting also the key objects "pubpuk05", "priprk05".
bool isCertificateObject(std::string_view name, std::string_view index, bool withKeys) {
    // The length is tested first, which keeps both substr calls below within the name. In
    // "pubksc05" they yield "ksc" and "05".
    if (name.size() != 8 || !(name.starts_with("pub") || name.starts_with("pri"))) return false;
    const std::string_view kind = name.substr(3, 3);
    const bool matches = kind == "ksc" || kind == "kxc" || (withKeys && (kind == "puk" || kind == "prk"));
    return matches && equalsIgnoreCase(name.substr(6, 2), index);
}

VxResult deleteCertificateObjects(NrvContext& ctx, std::string_view certificate) {
    // The caller must pass at least five characters: "ksc05" gives the index "05".
    const std::string_view index = certificate.substr(3, 2);
    const bool withKeys = propIsOn("EnableMDLegacyForCardDeleteFile");
    FileDir files;
    VX_TRY(nrv_readFileDir(ctx, kP11Dir, files));
    for (const FileDirRecord& record : files) {
        // The loop walks a local copy of the file table, so the deletions do not disturb it. A
        // deletion that fails is passed over, and the remaining objects are still tried.
        if (record.dir.view() != kP11Dir || !isCertificateObject(record.name.view(), index, withKeys)) continue;
        (void)nrv_DELETE(ctx, kP11Dir, record.name.view());
    }
    return VXR_OK;
}

}  // namespace

VxResult nrv_md_writeFile(NrvContext& ctx, std::string_view dir, std::string_view name, ByteView data) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name), logInt("size", data.size())});
    const bool isContainerMap = dir == kMscpDir && name == kCmapFileName;
    // Applies to both kinds of card, although the .NET card then takes the ordinary path at the
    // end.
    if (isContainerMap) VX_TRY(log, checkContainerMapSize(ctx, data));
    if (isContainerMap && !ctx.facts.isNet) {
        // The directory is checked before the login, so a missing one costs no attempt with a PIN.
        VX_TRY(log, nrv_checkDirExists(ctx, dir));
        tryLoginForWrite(ctx);
        return log.leave(writeContainerMap(ctx, data));
    }
    if (isRootStore(dir, name)) return log.leave(nrv_writeMSROOTSFile(ctx, data));
    if (isRoot(dir) && name == kCardIdName) return log.leave(writeCardId(ctx, data));
    VX_TRY(log, nrv_checkDirExists(ctx, dir));
    tryLoginForWrite(ctx);
    return log.leave(nrv_WRITE_BY_NAME(ctx, dir, name, data));
}

VxResult nrv_md_createDir(NrvContext& ctx, std::string_view dir, bool adminOnly) {
    LogScope log(kModule, __func__, {logString("dir", dir), logInt("adminOnly", adminOnly)});
    FileDir files;
    VX_TRY(log, nrv_readFileDir(ctx, kRootDir, files));
    // A directory may not take the name of a file in the root either, so both tables are searched
    // before anything is created.
    if (nrv_findEF(files, kRootDir, dir)) return log.leave(VXR_EXISTS);
    DirDir dirs;
    VX_TRY(log, nrv_readDirDir(ctx, dirs));
    if (nrv_findDirIndex(dirs, dir)) return log.leave(VXR_EXISTS);
    return log.leave(nrv_createDir(ctx, dir, adminOnly ? DirAccessKind::Admin : DirAccessKind::User));
}

VxResult nrv_md_createFile(NrvContext& ctx, std::string_view dir, std::string_view name, size_t size,
                           uint32_t accessCondition, ByteView data) {
    LogScope log(kModule, __func__,
                 {logString("dir", dir), logString("file", name), logInt("size", size), logInt("ac", accessCondition)});
    // The access condition is settled before the card is used, so an unknown one creates nothing.
    const std::optional<FileAccessKind> kind = kindOfCondition(accessCondition);
    if (!kind) return log.leave(SCARD_W_SECURITY_VIOLATION);
    VX_TRY(log, nrv_checkDirExists(ctx, dir));
    FileId id = 0;
    // The id that comes back is what the write below addresses the new file by.
    VX_TRY(log, nrv_createEF(ctx, {.dir = dir, .name = name, .size = size, .access = *kind}, &id));
    // Without data the file is left at the size asked for, and no write is sent.
    if (data.empty()) return log.leave(VXR_OK);
    return log.leave(nrv_write(ctx, {.id = id, .dir = dir, .name = name}, data));
}

VxResult nrv_md_deleteFile(NrvContext& ctx, std::string_view dir, std::string_view name) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name)});
    VX_TRY(log, nrv_checkDirExists(ctx, dir));
    // For the certification tool this branch is skipped, and just the named file goes.
    if (presentsMscpFiles(dir) && isCertificateFile(name)) {
        // Must come before the objects are removed: otherwise a certificate that may not be
        // deleted would stay behind without them.
        VX_TRY(log, nrv_checkFileWritable(ctx, dir, name));
        // A shorter name carries no two-character index, so there is nothing to match the objects
        // against.
        if (name.size() >= 5) VX_TRY(log, deleteCertificateObjects(ctx, name));
    }
    return log.leave(nrv_DELETE(ctx, dir, name));
}
