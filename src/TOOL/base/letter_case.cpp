// The two functions of strings.h that need Windows.
#include "TOOL/base/strings.h"
#include "TOOL/base/win32.h"

void strToUpper(std::span<char> text) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(strnlenSafe({text.data(), text.size()})));
}

void strToLower(std::span<char> text) {
    CharLowerBuffA(text.data(), static_cast<DWORD>(strnlenSafe({text.data(), text.size()})));
}
