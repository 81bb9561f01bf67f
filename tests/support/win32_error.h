// Turns a failed Windows call of the test support into an exception, which fails the test.
#pragma once

#include <stdexcept>
#include <string>

#include "TOOL/base/win32.h"

inline void requireStatus(LSTATUS status, const std::string& what) {
    if (status != ERROR_SUCCESS) throw std::runtime_error(what + " failed with error " + std::to_string(status));
}

inline void requireSuccess(bool succeeded, const char* what) {
    if (succeeded) return;
    const DWORD error = GetLastError();
    throw std::runtime_error(what + (" failed with error " + std::to_string(error)));
}
