// Files and folders that every user can write to. Another user may have put a link under any name below the temporary
// folder, to make a logon process write somewhere else, so these functions follow none: a symbolic link, a junction or
// a file with a second name fails with ERROR_ACCESS_DENIED. Paths are in the ANSI code page, as getTempDir gives them.
// Each failure leaves its reason in the thread's last error.
#pragma once

#include <string_view>

#include "TOOL/base/win32.h"

enum class SharedOpen {
    Existing,  // ERROR_FILE_NOT_FOUND when absent
    OrCreate,  // the last error is ERROR_ALREADY_EXISTS when the file was there, and 0 when it is new
    New,       // ERROR_FILE_EXISTS when the name is taken, by a link or otherwise
};

struct SharedFileOptions {
    SharedOpen open = SharedOpen::Existing;
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD share = 0;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    PSECURITY_DESCRIPTOR security = nullptr;  // of a new file; null inherits the folder's
};

// Empty on failure.
UniqueHandle openSharedFile(std::string_view path, const SharedFileOptions& options);

// A folder, walked to as a file is. While the handle is open it is the folder that was checked, wherever it is moved:
// hold it only while the names in it cannot have been taken elsewhere, within one piece of work.
UniqueHandle openSharedFolder(std::string_view path);

// A file named in such a folder, opened as openSharedFile opens it. A name with a separator fails with
// ERROR_INVALID_NAME. `created`, when given, tells whether this opening made the file: the checks after the opening
// may have changed the last error that told it.
UniqueHandle openSharedFileIn(HANDLE folder, std::string_view name, const SharedFileOptions& options,
                              bool* created = nullptr);

// Makes one folder, open to everyone. True as well when it is there already.
bool createSharedFolder(std::string_view path);

// Removes a file or an empty folder. Of a link, it removes the link itself.
bool deleteSharedFile(std::string_view path);
bool deleteSharedFileIn(HANDLE folder, std::string_view name);
