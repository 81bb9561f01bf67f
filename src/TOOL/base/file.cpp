#include "TOOL/base/file.h"

#include "TOOL/base/clock.h"
#include "TOOL/base/text_encoding.h"

bool fileSeek(HANDLE file, uint32_t offset) {
    return SetFilePointerEx(file, {.QuadPart = offset}, nullptr, FILE_BEGIN);
}

bool fileRead(HANDLE file, MutableBytes out) {
    DWORD count = 0;
    return out.empty() ||
           (ReadFile(file, out.data(), static_cast<DWORD>(out.size()), &count, nullptr) && count == out.size());
}

bool fileWrite(HANDLE file, ByteView bytes) {
    DWORD count = 0;
    return bytes.empty() ||
           (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) && count == bytes.size());
}

bool fileSize(HANDLE file, uint32_t& size) {
    LARGE_INTEGER whole;
    if (!GetFileSizeEx(file, &whole) || whole.HighPart != 0) return false;
    size = whole.LowPart;
    return true;
}

bool fileTruncate(HANDLE file) {
    return SetEndOfFile(file);
}

VxResult fileDeleteUtf8(std::string_view path) {
    const OwnedWideString widePath = utf8DupWide(path);
    if (!widePath) return ERROR_NOT_ENOUGH_MEMORY;
    return DeleteFileW(widePath.get()) ? VXR_OK : GetLastError();
}

bool fileLock(HANDLE file, int64_t maxWaitMs) {
    constexpr DWORD kRoundMs = 10;
    const int64_t deadline = tickMs() + maxWaitMs;
    for (;;) {
        OVERLAPPED atStart{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &atStart)) return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION || tickMs() >= deadline) return false;
        Sleep(kRoundMs);
    }
}

void fileUnlock(HANDLE file) {
    UnlockFile(file, 0, 0, 1, 0);
}
