// Where the product's files are: the folders that all users share, and the installation.
#pragma once

#include <cstdint>

#include "TOOL/base/fixed_string.h"

inline constexpr char kGeneralKey[] = "SOFTWARE\\Quillon\\Authentication\\KVL\\General";

// Both create their folder, open to everyone, and give its path without a final backslash. Files in them are reached
// through shared_file.h only.
[[nodiscard]] bool getTempDir(PathString& path);
[[nodiscard]] bool getLogDir(PathString& path);

struct InstallPaths {
    WidePathString install;
    WidePathString general;
    WidePathString platform;
};

// Both give 0 or a Win32 error.
[[nodiscard]] uint32_t getKvlInstallPath(InstallPaths& paths);
[[nodiscard]] uint32_t getKvlPlatformPath(WidePathString& path);

// Whether the companion service's program is on disk, running or not.
bool isKVLSrvInstalled();
