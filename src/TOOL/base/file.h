// Operations on an open file. All offsets fit 32 bits: no file of ours is larger.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"
#include "TOOL/base/win32.h"

[[nodiscard]] bool fileSeek(HANDLE file, uint32_t offset);

// Both are true only when every byte was transferred.
[[nodiscard]] bool fileRead(HANDLE file, MutableBytes out);
[[nodiscard]] bool fileWrite(HANDLE file, ByteView bytes);

// False also for a file of 4 GB or more.
[[nodiscard]] bool fileSize(HANDLE file, uint32_t& size);

// Ends the file at the current position.
[[nodiscard]] bool fileTruncate(HANDLE file);

// 0, or a Win32 error code.
VxResult fileDeleteUtf8(std::string_view path);

// The exclusive lock on the file's first byte. fileLock waits until it is granted, or for `maxWaitMs` at most.
[[nodiscard]] bool fileLock(HANDLE file, int64_t maxWaitMs);
void fileUnlock(HANDLE file);
