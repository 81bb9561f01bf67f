#include "windows/module.h"

#include <atomic>
#include <bit>

#include "TOOL/base/buffer.h"
#include "TOOL/base/strings.h"
#include "windows/system_library.h"

namespace {

// All zero when the version cannot be read.
ModuleVersion readModuleVersion() {
    const UniqueLibrary library = loadSystemLibrary(L"version.dll");
    decltype(&GetFileVersionInfoSizeW) getSize = nullptr;
    decltype(&GetFileVersionInfoW) getInfo = nullptr;
    decltype(&VerQueryValueW) queryValue = nullptr;
    if (!library || !resolveExport(library.get(), "GetFileVersionInfoSizeW", getSize) ||
        !resolveExport(library.get(), "GetFileVersionInfoW", getInfo) ||
        !resolveExport(library.get(), "VerQueryValueW", queryValue)) {
        return {};
    }

    const WidePathString path = modulePath();
    DWORD ignored = 0;
    Buffer block;
    if (block.resize(getSize(path.c_str(), &ignored)) != VXR_OK || block.empty()) return {};
    void* value = nullptr;
    UINT size = 0;
    if (!getInfo(path.c_str(), 0, block.size(), block.data()) || !queryValue(block.data(), L"\\", &value, &size) ||
        size < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    const auto& info = *static_cast<const VS_FIXEDFILEINFO*>(value);
    return {HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS), HIWORD(info.dwFileVersionLS),
            LOWORD(info.dwFileVersionLS)};
}

}  // namespace

void pinModule() {
    static constinit std::atomic<bool> modulePinned = false;
    if (modulePinned) return;
    HMODULE module = nullptr;
    modulePinned = GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                      reinterpret_cast<const char*>(&modulePinned), &module);
}

WidePathString modulePath() {
    WidePathString path;
    const DWORD length = GetModuleFileNameW(moduleState.handle, path.room().data(), path.room().size());
    return length < path.room().size() ? path : WidePathString();
}

bool getModuleVersion(ModuleVersion& version) {
    static constinit std::atomic<uint64_t> kept = 0;
    version = std::bit_cast<ModuleVersion>(kept.load());
    if (version.major == 0) {
        version = readModuleVersion();
        kept = std::bit_cast<uint64_t>(version);
    }
    return std::bit_cast<uint64_t>(version) != 0;
}

VersionText moduleVersionText() {
    ModuleVersion version;
    VersionText text;
    const bool known = getModuleVersion(version) &&
                       strPrintf(text, "%d.%d.%d.%d", version.major, version.minor, version.build, version.revision);
    return known ? text : VersionText();
}
