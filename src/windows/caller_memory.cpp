#include "windows/caller_memory.h"

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/win32.h"

namespace {

template <typename Char>
bool endsInTime(const Char* text) {
    for (size_t i = 0; i < kMaxPath; ++i) {
        if (text[i] == Char{}) return true;
    }
    return false;
}

}  // namespace

bool callerCanRead(const void* memory, size_t size) {
    return size == 0 || (memory != nullptr && !IsBadReadPtr(memory, size));
}

bool callerCanWrite(void* memory, size_t size) {
    return size == 0 || (memory != nullptr && !IsBadWritePtr(memory, size));
}

bool isCallerText(const char* text) {
    return text != nullptr && !IsBadStringPtrA(text, kMaxPath) && endsInTime(text);
}

bool isCallerText(const wchar_t* text) {
    return text != nullptr && !IsBadStringPtrW(text, kMaxPath) && endsInTime(text);
}
