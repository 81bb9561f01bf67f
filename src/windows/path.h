// Joining and judging the paths of files.
#pragma once

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/win32.h"

// Adds a backslash, unless there is one, and the name. False, with `path` as it was, when that does not fit.
template <typename Char, size_t N>
[[nodiscard]] bool appendPath(BasicFixedString<Char, N>& path, typename BasicFixedString<Char, N>::View name) {
    constexpr Char kSeparator = '\\';
    BasicFixedString<Char, N> joined = path;
    if (!path.view().ends_with(kSeparator) && !joined.append({&kSeparator, 1})) return false;
    return joined.append(name) && path.assign(joined);
}

// A path that means the same whatever the process's current folder is.
constexpr bool isFullPath(std::wstring_view path) {
    return path.starts_with(L"\\\\") || (!path.empty() && path.substr(1).starts_with(L":\\"));
}

inline bool pathExists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}
