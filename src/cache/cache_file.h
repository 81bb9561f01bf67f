// The file through which all processes share a card's public cache: a version word, the content's MAC, the content.
// It lies in a folder where everybody may write.
#pragma once

#include "TOOL/base/card_ids.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/result.h"
#include "TOOL/base/win32.h"
#include "cache/cache_entries.h"
#include "windows/shared_count.h"

void vxCacheCreateDir();

// Lets go of what the process keeps for the files that it makes, when the library is unloaded.
void cacheFileFinal();

// Whatever the serial holds, the path names an ordinary file in the cache folder. False when it does not fit.
[[nodiscard]] bool cacheFilePath(const CardSerial& serial, PathString& path);

// Serials that differ only in the case of letters or in blanks at the end share a file.
[[nodiscard]] bool namesSameCacheFile(const CardSerial& first, const CardSerial& second);

// An open file is locked: whoever else opens it waits until it is closed.
void cacheFileClose(HANDLE file);
using CacheFile = Unique<HANDLE, cacheFileClose>;

enum class CacheFileUse : uint8_t { Read, Write };

// The cache folder, as one transaction on a card first needed it. The files that the transaction reads, writes or
// withdraws are then found in the folder that was checked then, with one walk of the path instead of one at each
// opening. It is closed when the transaction ends: a folder kept between calls would follow the folder wherever
// somebody moved it, away from the path where other processes look.
class CacheFolder : Pinned {
public:
    // Walks to the folder at the first need; null when it cannot be opened, and then the next need walks again.
    HANDLE get();
    void close() { handle_.reset(); }

private:
    UniqueHandle handle_;
};

// Writing creates the file. Empty when it cannot be opened or is of another version.
CacheFile cacheFileOpen(const CardSerial& serial, CacheFileUse use, CacheFolder& folder);
CacheFile cacheFileOpen(const CardSerial& serial, CacheFileUse use);

// These give VXR_FAILED unless every byte was moved.
[[nodiscard]] VxResult cachePersistentGetDataSize(const CacheFile& file, size_t& size);
[[nodiscard]] VxResult cachePersistentReadMac(const CacheFile& file, CacheMac& mac);
[[nodiscard]] VxResult cachePersistentWriteMac(const CacheFile& file, const CacheMac& mac);
[[nodiscard]] VxResult cachePersistentReadData(const CacheFile& file, MutableBytes data);
[[nodiscard]] VxResult cachePersistentWriteData(const CacheFile& file, ByteView data);

// Every change of a card's file, by any process, adds one to a count that all processes share: once it is done, and,
// where the file is locked, before the lock is let go. A process that finds the count where it was when it last
// looked at the file then knows that nobody has changed the file since. Opens the card's count unless it is open;
// false when there is none to be had.
bool cacheFileCountOpen(const CardSerial& serial, SharedCount& count);

// Deletes the card's file, which must not be open here, and adds to its count whether or not there was a file. One
// that another holds open is emptied instead. It is no error when there is none.
VxResult cachePersistentClear(const CardSerial& serial, const SharedCount& changes, CacheFolder& folder);
VxResult cachePersistentClear(const CardSerial& serial, const SharedCount& changes);
