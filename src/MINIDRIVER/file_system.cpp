// The caller's files and directories. The entries check names and rights; the card's minidriver table does the rest.
#include "MINIDRIVER/csp_buffer.h"
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/file_names.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/login_state.h"
#include "MINIDRIVER/md_calls.h"
#include "MINIDRIVER/special_files.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/strings.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "cmFileSystem";

// The card keeps a file's size in 15 bits, and its own header takes the rest.
constexpr DWORD kLargestFile = 0x7FEF;

// Beyond Windows' conditions: everyone reads, the administrator writes, and nobody deletes.
constexpr auto kPermanentAc = static_cast<CARD_FILE_ACCESS_CONDITION>(7);

// The two values that CardEnumFiles takes in dwFlags.
constexpr DWORD kListFiles = 0;
constexpr DWORD kListDirectories = 1;

// The name under which the public cache keeps the content of the card's cardcf file.
constexpr std::string_view kMdCardCfEntry = "MDCardCF";

// Despite its name, isTokenReadOnly gives VXR_OK for a card that can be written and an error
// otherwise, so its result can be passed on as it is. A card without the function counts as
// writable.
VxResult checkWritable(Token& token) {
    return token.md->isTokenReadOnly != nullptr ? token.md->isTokenReadOnly(token) : VXR_OK;
}

// Either role will do here; which of them a certain file needs is not decided at this point.
VxResult requireLogin(Token& token) {
    return cmUserAuthenticated(token) || cmAdminAuthenticated(token) ? VXR_OK : SCARD_W_SECURITY_VIOLATION;
}

// The certification tool expects a card to refuse what would be refused to a stranger.
VxResult requireLoginInCertTest(Token& token) {
    // In other processes this check is passed over, and a refusal is left to the calls that
    // follow.
    return isCertTestProcess() ? requireLogin(token) : VXR_OK;
}

// Both names in the card's lower case, as takePath leaves them; an empty dir is the root. The
// comparisons with fixed names below rely on that.
struct FilePath {
    CardName dir;
    CardName name;
};

VxResult takePath(const char* dir, const char* name, FilePath& path) {
    // The file name has to be there, whereas the directory may be null.
    VX_TRY(cmTakeFileName(name, path.name));
    return cmTakeDirName(dir, path.dir);
}

bool isValidFileAccess(CARD_FILE_ACCESS_CONDITION access) {
    // UnknownAc lies inside the range of Windows' conditions and has to be taken out by name.
    return (access >= EveryoneReadUserWriteAc && access <= AdminReadWriteAc && access != UnknownAc) ||
           access == kPermanentAc;
}

// A remote session's service need not cross the network for a file that changes with every write to the card.
bool servesRemoteCardcf(const Token& token, const FilePath& path) {
    // All the conditions must hold: a remote caller, the file cardcf in the root, and both
    // settings on. Any other file is read from the card each time.
    return token.caller.remote && path.dir.empty() && path.name == kCardCfName && propIsOn("RemoteOptimization") &&
           propIsOn("ForceMDReadOnly");
}

// Keeps the content in two places: in the token, for the next read through readContent, and in the
// public cache when that is enabled. Neither failure matters to the caller, who already has the
// content.
void keepRemoteCardcf(Token& token, ByteView content) {
    (void)token.remoteCardcfCopy.assign(atMost(content, sizeof(CardMarker)));
    if (!token.publicCache.enabled) return;
    Buffer cached;
    // An entry that already holds the same bytes is not written again.
    if (vxCacheGet(token.publicCache, kMdCardCfEntry, cached) == VXR_OK && bytesEqual(cached, content)) return;
    vxCacheSet(token.publicCache, kMdCardCfEntry, content);
}

VxResult readContent(Token& token, const FilePath& path, MutableBytes out) {
    if (!servesRemoteCardcf(token, path)) return cmReadFile(token, path.dir, path.name, out);
    // The copy serves only when its length is the file's present length. Before the first read it
    // is empty and cannot match, since readFile deals with files of size 0 earlier.
    if (token.remoteCardcfCopy.size() == out.size()) {
        std::ranges::copy(token.remoteCardcfCopy, out.begin());
        return VXR_OK;
    }
    VX_TRY(cmReadFile(token, path.dir, path.name, out));
    // Only a read that succeeded gets here, so a failed one leaves no content behind.
    keepRemoteCardcf(token, out);
    return VXR_OK;
}

// Asks for the file's size first, allocates that much from the caller's callback, and hands the
// block over once the content is in it.
VxResult readFile(Token& token, const char* dir, const char* name, DWORD flags, BYTE** data, DWORD* size) {
    if (flags != 0 || !callerCanWrite(data) || !callerCanWrite(size)) return SCARD_E_INVALID_PARAMETER;
    FilePath path;
    VX_TRY(takePath(dir, name, path));
    MdFileInfo info;
    VX_TRY(cmGetFileInfo(token, path.dir, path.name, info));

    // Until the hand-over the block belongs to this object, so each early return below wipes and
    // frees it and leaves the caller's pointers as they were.
    CspBuffer content(*token.card);
    // Nothing is allocated or read for an empty file: the hand-over of the empty buffer sets the
    // pointer to null and the size to 0.
    if (info.size == 0) {
        content.handOver(*data, *size);
        return VXR_OK;
    }
    VX_TRY(content.allocate(info.size));
    VX_TRY(readContent(token, path, content.bytes()));
    // Logged as secret bytes, since a file may hold anything the caller put there.
    logMessage("CardReadFile", {logSecretBytes("*ppbData", content.bytes())});
    content.handOver(*data, *size);
    return VXR_OK;
}

VxResult writeFile(Token& token, const char* dir, const char* name, DWORD flags, const BYTE* data, DWORD size) {
    // Tested first, so that 32752 bytes give this code even when another argument is wrong too.
    if (size > kLargestFile) return SCARD_E_WRITE_TOO_MANY;
    if (flags != 0 || !callerCanRead(data, size)) return SCARD_E_INVALID_PARAMETER;
    FilePath path;
    VX_TRY(takePath(dir, name, path));
    VX_TRY(checkWritable(token));

    const ByteView content(data, size);
    // The lookup needs the lower-case names of takePath, or "CARDCF" and "cardcf" could be treated
    // as different files.
    const CmSpecialFile* special = cmFindSpecialFile(path.dir, path.name);
    // A special file's handler replaces the ordinary write altogether, including the login check
    // below it. An entry without a write handler falls through to the ordinary path.
    if (special != nullptr && special->write != nullptr) return special->write(token, path.name, content);
    VX_TRY(requireLoginInCertTest(token));
    return cmWriteFile(token, path.dir, path.name, content);
}

// The restricted configuration keeps the file of its challenge-response key.
bool isProtectedFile(const Token& token, const FilePath& path) {
    // A plain comparison is enough, because the path is already in lower case: "Data" and "MC1"
    // match as well.
    return cmIsRestrictedConfig(token) && path.dir.view() == "data" && path.name.view() == "mc1";
}

VxResult deleteFile(Token& token, const char* dir, const char* name, DWORD flags) {
    if (flags != 0) return SCARD_E_INVALID_PARAMETER;
    FilePath path;
    VX_TRY(takePath(dir, name, path));
    VX_TRY(checkWritable(token));
    // Must stay ahead of the special-file lookup and the ordinary deletion, as both end in a
    // return.
    if (isProtectedFile(token, path)) return SCARD_W_SECURITY_VIOLATION;

    const CmSpecialFile* special = cmFindSpecialFile(path.dir, path.name);
    // As with writing, a handler takes over the whole removal, and an entry without one is deleted
    // like any other file.
    if (special != nullptr && special->remove != nullptr) return special->remove(token, path.name);
    VX_TRY(requireLoginInCertTest(token));
    return cmDeleteFile(token, path.dir, path.name);
}

// The size and access condition are checked before the names, and the card's state last. Unlike
// writeFile, a size above the limit is an invalid parameter here.
VxResult createFile(Token& token, const char* dir, const char* name, DWORD size, CARD_FILE_ACCESS_CONDITION access) {
    if (size > kLargestFile || !isValidFileAccess(access)) return SCARD_E_INVALID_PARAMETER;
    FilePath path;
    VX_TRY(takePath(dir, name, path));
    VX_TRY(checkWritable(token));
    VX_TRY(requireLoginInCertTest(token));
    return cmCreateFile(token, path.dir, path.name, size, access);
}

VxResult createDirectory(Token& token, const char* dir, CARD_DIRECTORY_ACCESS_CONDITION access) {
    // The two conditions come down to one flag for cmCreateDir: whether the administrator, not the
    // user, owns the right to create and delete.
    if (access != UserCreateDeleteDirAc && access != AdminCreateDeleteDirAc) return SCARD_E_INVALID_PARAMETER;
    CardName name;
    // Uses the file-name rule and not cmTakeDirName, because null would mean the root, which
    // cannot be created.
    VX_TRY(cmTakeFileName(dir, name));
    VX_TRY(checkWritable(token));
    // A login is needed in every process here, not just under the certification tool as for the
    // other changes.
    VX_TRY(requireLogin(token));
    return cmCreateDir(token, name, access == AdminCreateDeleteDirAc);
}

VxResult deleteDirectory(Token& token, const char* dir) {
    CardName name;
    // Null is refused here too, so the root cannot be deleted.
    VX_TRY(cmTakeFileName(dir, name));
    VX_TRY(checkWritable(token));
    VX_TRY(requireLoginInCertTest(token));
    return cmDeleteDir(token, name);
}

// A list of names, each with its terminator, and one more terminator at its end.
VxResult enumFiles(Token& token, const char* dir, char** names, DWORD* size, DWORD flags) {
    // The flags are plain values, not bits: 0 and 1 are accepted and anything larger is refused.
    if (flags > kListDirectories || !callerCanWrite(names) || !callerCanWrite(size)) return SCARD_E_INVALID_PARAMETER;
    CardName dirName;
    // A null directory leaves dirName empty, which is the root. A name is checked even when
    // directories are listed, though that listing does not use it.
    if (dir != nullptr) VX_TRY(cmTakeFileName(dir, dirName));

    Buffer list;
    VX_TRY(flags == kListFiles ? cmEnumFiles(token, dirName, list) : cmEnumDirs(token, list));
    // Without this, an empty listing would be handed over as a lone terminator.
    if (list.empty()) return SCARD_E_FILE_NOT_FOUND;

    CspBuffer multiString(*token.card);
    VX_TRY(multiString.allocate(list.size() + 1));  // comes zeroed
    // The list already has a terminator after each name, so the spare zero byte closes it: a lone
    // "cardcf" takes 7 bytes in the list and 8 in the block.
    std::ranges::copy(list.bytes(), multiString.bytes().begin());
    multiString.handOver(*names, *size);
    return VXR_OK;
}

VxResult getFileInfo(Token& token, const char* dir, const char* name, CARD_FILE_INFO* info) {
    if (!callerCanWrite(info)) return SCARD_E_INVALID_PARAMETER;
    // dwVersion is the caller's input and is read only after the record has proved accessible. A
    // newer version than this code knows is refused before any field is filled.
    if (info->dwVersion > CARD_FILE_INFO_CURRENT_VERSION) return VXR_REVISION_MISMATCH;
    FilePath path;
    VX_TRY(takePath(dir, name, path));
    MdFileInfo file;
    VX_TRY(cmGetFileInfo(token, path.dir, path.name, file));
    info->cbFileSize = static_cast<DWORD>(file.size);
    // The cast carries the card's value over unchanged, so a file may also report the extra
    // condition 7.
    info->AccessCondition = static_cast<CARD_FILE_ACCESS_CONDITION>(file.access);
    logMessage("CardGetFileInfo", {logInt("pCardFileInfo->cbFileSize", info->cbFileSize),
                                   logInt("pCardFileInfo->AccessCondition", info->AccessCondition)});
    return VXR_OK;
}

VxResult queryFreeSpace(Token& token, DWORD flags, CARD_FREE_SPACE_INFO* info) {
    if (flags != 0 || !callerCanWrite(info)) return SCARD_E_INVALID_PARAMETER;
    if (info->dwVersion > CARD_FREE_SPACE_INFO_CURRENT_VERSION) return VXR_REVISION_MISMATCH;
    // Not every card's table has this function; without it the call is unsupported and the record
    // stays as it was.
    if (token.md->getFreeSpace == nullptr) return SCARD_E_UNSUPPORTED_FEATURE;
    MdFreeSpace space;
    // Goes into a local first, so that a failure leaves the caller's record untouched.
    VX_TRY(token.md->getFreeSpace(token, space));
    info->dwBytesAvailable = space.freeBytes;
    info->dwKeyContainersAvailable = space.freeContainers;
    info->dwMaxKeyContainers = space.maxContainers;
    return VXR_OK;
}

// The log items are built before the names are checked, so they go through the helper for text
// that comes from the caller.
LogItem logDir(const char* dir) {
    return logCallerText("pszDirectoryName", dir);
}

LogItem logFile(const char* name) {
    return logCallerText("pszFileName", name);
}

}  // namespace

DWORD WINAPI CardCreateDirectory(CARD_DATA* card, LPSTR pszDirectoryName,
                                 CARD_DIRECTORY_ACCESS_CONDITION AccessCondition) {
    // Calls that alter the card enter through changingEntry, while reads and queries pass a bare
    // module and function name. A new entry has to choose accordingly.
    return cardCall(changingEntry(kModule, __func__), card,
                    {logPtr("card", card), logDir(pszDirectoryName), logInt("AccessCondition", AccessCondition)},
                    [&](Token& token) { return createDirectory(token, pszDirectoryName, AccessCondition); });
}

DWORD WINAPI CardDeleteDirectory(CARD_DATA* card, LPSTR pszDirectoryName) {
    return cardCall(changingEntry(kModule, __func__), card, {logPtr("card", card), logDir(pszDirectoryName)},
                    [&](Token& token) { return deleteDirectory(token, pszDirectoryName); });
}

DWORD WINAPI CardCreateFile(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName, DWORD cbInitialCreationSize,
                            CARD_FILE_ACCESS_CONDITION AccessCondition) {
    return cardCall(
        changingEntry(kModule, __func__), card,
        {logPtr("card", card), logDir(pszDirectoryName), logFile(pszFileName),
         logInt("cbInitialCreationSize", cbInitialCreationSize), logInt("AccessCondition", AccessCondition)},
        [&](Token& token) {
            return createFile(token, pszDirectoryName, pszFileName, cbInitialCreationSize, AccessCondition);
        });
}

DWORD WINAPI CardReadFile(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName, DWORD dwFlags, PBYTE* ppbData,
                          PDWORD pcbData) {
    return cardCall(
        {kModule, __func__}, card,
        {logPtr("card", card), logDir(pszDirectoryName), logFile(pszFileName), logHex("dwFlags", dwFlags)},
        [&](Token& token) { return readFile(token, pszDirectoryName, pszFileName, dwFlags, ppbData, pcbData); });
}

DWORD WINAPI CardWriteFile(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName, DWORD dwFlags, PBYTE pbData,
                           DWORD cbData) {
    // The data is logged through the helper for the caller's secrets, because this happens before
    // writeFile has checked that pbData can be read.
    return cardCall(
        changingEntry(kModule, __func__), card,
        {logPtr("card", card), logDir(pszDirectoryName), logFile(pszFileName), logHex("dwFlags", dwFlags),
         logCallerSecret("pbData", pbData, cbData)},
        [&](Token& token) { return writeFile(token, pszDirectoryName, pszFileName, dwFlags, pbData, cbData); });
}

DWORD WINAPI CardDeleteFile(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName, DWORD dwFlags) {
    return cardCall(changingEntry(kModule, __func__), card,
                    {logPtr("card", card), logDir(pszDirectoryName), logFile(pszFileName), logHex("dwFlags", dwFlags)},
                    [&](Token& token) { return deleteFile(token, pszDirectoryName, pszFileName, dwFlags); });
}

DWORD WINAPI CardEnumFiles(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR* pmszFileNames, LPDWORD pdwcbFileName,
                           DWORD dwFlags) {
    return cardCall(
        {kModule, __func__}, card, {logPtr("card", card), logDir(pszDirectoryName), logHex("dwFlags", dwFlags)},
        [&](Token& token) { return enumFiles(token, pszDirectoryName, pmszFileNames, pdwcbFileName, dwFlags); });
}

DWORD WINAPI CardGetFileInfo(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName,
                             PCARD_FILE_INFO pCardFileInfo) {
    return cardCall({kModule, __func__}, card, {logPtr("card", card), logDir(pszDirectoryName), logFile(pszFileName)},
                    [&](Token& token) { return getFileInfo(token, pszDirectoryName, pszFileName, pCardFileInfo); });
}

DWORD WINAPI CardQueryFreeSpace(CARD_DATA* card, DWORD dwFlags, PCARD_FREE_SPACE_INFO pCardFreeSpaceInfo) {
    // The lambda runs with the token that cardCall supplies, and its result goes back to Windows
    // by way of cardCall.
    return cardCall({kModule, __func__}, card, {logPtr("card", card), logHex("dwFlags", dwFlags)},
                    [&](Token& token) { return queryFreeSpace(token, dwFlags, pCardFreeSpaceInfo); });
}
