#include "MINIDRIVER/md_calls.h"

#include "MINIDRIVER/login_state.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "cmFileSystem";

template <auto Operation, typename... Arguments>
VxResult callMd(Token& token, Arguments&&... arguments) {
    const auto operation = token.md->*Operation;
    if (operation == nullptr) return SCARD_E_UNSUPPORTED_FEATURE;
    return operation(token, std::forward<Arguments>(arguments)...);
}

// Windows asks before it reads, so a file that nobody logged in may read is refused here.
VxResult checkAccess(Token& token, FileAccessKind access) {
    switch (access) {
        case FileAccessKind::AdminReadWrite: return cmAdminAuthenticated(token) ? VXR_OK : SCARD_W_SECURITY_VIOLATION;
        case FileAccessKind::UserReadWrite:
            return cmUserAuthenticated(token) || cmAdminAuthenticated(token) ? VXR_OK : SCARD_W_SECURITY_VIOLATION;
        case FileAccessKind::UserWriteExecute: return SCARD_W_SECURITY_VIOLATION;
        default: return VXR_OK;
    }
}

}  // namespace

VxResult cmGetFileInfo(Token& token, std::string_view dir, std::string_view name, MdFileInfo& info) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name)});
    VX_TRY(log, (callMd<&NrvMdOps::getFileInfo>(token, dir, name, info)));
    log.add({logInt("*size", info.size), logInt("*access", info.access)});
    return log.leave(checkAccess(token, info.access));
}

VxResult cmReadFile(Token& token, std::string_view dir, std::string_view name, MutableBytes out) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name)});
    VX_TRY(log, (callMd<&NrvMdOps::readFile>(token, dir, name, out)));
    log.add({logSecretBytes("buffer", out)});
    return log.leave(VXR_OK);
}

VxResult cmWriteFile(Token& token, std::string_view dir, std::string_view name, ByteView data) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name), logSecretBytes("data", data)});
    return log.leave(callMd<&NrvMdOps::writeFile>(token, dir, name, data));
}

VxResult cmEnumFiles(Token& token, std::string_view dir, Buffer& names) {
    LogScope log(kModule, __func__, {logString("dir", dir)});
    return log.leave(callMd<&NrvMdOps::enumFiles>(token, dir, names));
}

VxResult cmEnumDirs(Token& token, Buffer& names) {
    LogScope log(kModule, __func__);
    if (token.md->enumDirs == nullptr) return log.leave(VXR_OK);
    return log.leave(token.md->enumDirs(token, names));
}

VxResult cmCreateDir(Token& token, std::string_view dir, bool adminOnly) {
    LogScope log(kModule, __func__, {logString("dir", dir), logInt("adminOnly", adminOnly)});
    return log.leave(callMd<&NrvMdOps::createDir>(token, dir, adminOnly));
}

VxResult cmDeleteDir(Token& token, std::string_view dir) {
    LogScope log(kModule, __func__, {logString("dir", dir)});
    return log.leave(callMd<&NrvMdOps::deleteDir>(token, dir));
}

VxResult cmCreateFile(Token& token, std::string_view dir, std::string_view name, size_t size,
                      CARD_FILE_ACCESS_CONDITION access) {
    LogScope log(kModule, __func__,
                 {logString("dir", dir), logString("file", name), logInt("size", size), logInt("access", access)});
    return log.leave(callMd<&NrvMdOps::createFile>(token, dir, name, size, access, ByteView()));
}

VxResult cmDeleteFile(Token& token, std::string_view dir, std::string_view name) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name)});
    return log.leave(callMd<&NrvMdOps::deleteFile>(token, dir, name));
}
