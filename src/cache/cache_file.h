// The file through which all processes share a card's public cache: a version word, the content's MAC, the content.
// It lies in a folder where everybody may write.
#pragma once

#include "TOOL/base/card_ids.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/result.h"
#include "TOOL/base/win32.h"
#include "cache/cache_entries.h"

void vxCacheCreateDir();

// Whatever the serial holds, the path names an ordinary file in the cache folder. False when it does not fit.
[[nodiscard]] bool cacheFilePath(const CardSerial& serial, PathString& path);

// An open file is locked: whoever else opens it waits until it is closed.
void cacheFileClose(HANDLE file);
using CacheFile = Unique<HANDLE, cacheFileClose>;

enum class CacheFileUse : uint8_t { Read, Write };

// Writing creates the file. Empty when it cannot be opened or is of another version.
CacheFile cacheFileOpen(const CardSerial& serial, CacheFileUse use);

// These give VXR_FAILED unless every byte was moved.
[[nodiscard]] VxResult cachePersistentGetDataSize(const CacheFile& file, size_t& size);
[[nodiscard]] VxResult cachePersistentReadMac(const CacheFile& file, CacheMac& mac);
[[nodiscard]] VxResult cachePersistentWriteMac(const CacheFile& file, const CacheMac& mac);
[[nodiscard]] VxResult cachePersistentReadData(const CacheFile& file, MutableBytes data);
[[nodiscard]] VxResult cachePersistentWriteData(const CacheFile& file, ByteView data);

// Deletes the card's file, which must not be open here. One that another holds open is emptied instead. It is no
// error when there is none.
VxResult cachePersistentClear(const CardSerial& serial);
