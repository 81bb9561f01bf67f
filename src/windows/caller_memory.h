// Pointers that come from the library's caller are tested before they are followed. An empty range always passes.
#pragma once

#include <cstddef>

bool callerCanRead(const void* memory, size_t size);
bool callerCanWrite(void* memory, size_t size);

template <typename Record>
bool callerCanRead(const Record* record) {
    return callerCanRead(record, sizeof(Record));
}

template <typename Record>
bool callerCanWrite(Record* record) {
    return callerCanWrite(record, sizeof(Record));
}

// A text that ends within 260 characters, all of them readable.
bool isCallerText(const char* text);
bool isCallerText(const wchar_t* text);
