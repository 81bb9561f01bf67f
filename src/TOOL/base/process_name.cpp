#include "TOOL/base/process_name.h"

#include "TOOL/base/text_encoding.h"
#include "TOOL/base/win32.h"

namespace {

constexpr size_t kLongestPath = 32768;

// The path is taken as wide text, in which no part of another character can pass for a backslash. False when it is
// longer than the room, because Windows then cuts off the very name that is wanted.
bool fileNameThrough(std::span<wchar_t> room, PathString& name) {
    const DWORD length = GetModuleFileNameW(nullptr, room.data(), static_cast<DWORD>(room.size()));
    if (length == 0 || length >= room.size()) return false;
    const std::wstring_view path(room.data(), length);
    return utf16ToAnsi(path.substr(path.find_last_of(L"\\/") + 1), name);
}

}  // namespace

PathString getProcessFileName() {
    PathString name;
    if (WidePathString path; fileNameThrough(path.room(), name)) return name;
    const OwnedWideString longPath(static_cast<wchar_t*>(memAlloc(kLongestPath * sizeof(wchar_t))));
    if (longPath) fileNameThrough({longPath.get(), kLongestPath}, name);
    return name;
}

PathString getProcessBaseName() {
    constexpr std::string_view kExtension = ".exe";
    PathString name = getProcessFileName();
    const size_t stem = name.size() - std::min(name.size(), kExtension.size());
    if (equalsIgnoreCase(name.view().substr(stem), kExtension)) name.truncate(stem);
    return name;
}

bool isProcessName(std::string_view name) {
    return equalsIgnoreCase(getProcessBaseName(), name);
}
