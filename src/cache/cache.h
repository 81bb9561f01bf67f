// What has been read from a card, kept as named blobs. A token has two such caches: the public one is shared with
// other processes through a file, the private one stays in protected memory. Each is valid for one value of the card's
// marker, and is used inside a transaction only (VXR_BAD_STATE otherwise), under the token's slot mutex.
//
//     if (vxCacheGetU32(cache, cacheName("isKG_%X", keyId), generated) == VXR_OK) return VXR_OK;
//
// Anyone can write the file. Treat what comes out of the public cache like an answer of the card.
#pragma once

#include <string_view>

#include "TOOL/base/buffer.h"
#include "TOOL/base/card_ids.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/hash_table.h"
#include "cache/cache_entries.h"
#include "cache/cache_file.h"
#include "windows/protected_buffer.h"
#include "windows/shared_count.h"

enum class CacheKind : uint8_t { Private, Public };
enum class CacheIndex : uint8_t { Stale, Complete, Unusable };

struct VxCache : Pinned {
    VxCache() = default;
    ~VxCache() { htFree(index); }

    CacheKind kind = CacheKind::Private;
    bool enabled = false;  // a public cache that is not works in memory alone
    bool inTransaction = false;
    bool changed = false;      // since the file was last written
    bool updatedOnce = false;  // in this transaction
    bool withheld = false;     // a change of the card is under way: the file stays withdrawn until it is done
    bool fileSeen = false;     // the last look at the file found it, or wrote it
    // In this transaction, since memory was last emptied: what the file held is in memory, or there was no file.
    bool fileLooked = false;
    CardSerial serial{};
    CardMarker marker{};
    CacheMac mac{};
    bool macValid = false;
    Buffer publicEntries;
    ProtectedBuffer privateEntries;
    // From every entry's name, its letters in lower case, to its offset + 1; made at the first lookup after a change,
    // and of no use while a name holds other bytes than printable ASCII.
    HashTable index;
    CacheIndex indexState = CacheIndex::Stale;
    // How many changes every process has made to the card's file (see cache_file.h), opened at the first need; and
    // that count as it was when memory last held what the file held, when it can be believed.
    SharedCount fileChanges;
    uint32_t changesSeen = 0;
    bool changesSeenKnown = false;
    CacheFolder folder;  // of a public cache, within a transaction
};

// Names compare without regard to case. One that is empty or does not fit here gives VXR_BAD_ARGUMENT.
using CacheName = FixedString<kMaxPath>;

// Formats a name as printf does; empty when it does not fit.
[[gnu::format(printf, 1, 2)]] CacheName cacheName(const char* format, ...);

// Starts afresh for a card, outside a transaction.
void vxCacheInit(VxCache& cache, CacheKind kind, const CardSerial& serial);

// Starts the next call on the card that the cache is for, outside a transaction. A public cache whose content its file
// held at the last look keeps it, and the next transaction compares it with the file again; any other starts afresh.
void vxCacheResume(VxCache& cache, CacheKind kind, const CardSerial& serial);

// Empties the cache in memory. The file and an open transaction stay.
void vxCacheFree(VxCache& cache);

// Empties a cache that was filled under another marker, and takes over what other processes have written. VXR_FAILED
// only says that there is no file: the transaction is open all the same.
VxResult vxCacheBeginTransaction(VxCache& cache, const CardMarker& marker);

// Both declare the content valid for `marker` and write a changed public cache to its file.
VxResult vxCacheEndTransaction(VxCache& cache, const CardMarker& marker);
VxResult vxCacheFlushPersistentData(VxCache& cache, const CardMarker& marker);

// Announces that the card's content is about to change, so that no other process reads a stale file meanwhile. The
// file stays withdrawn, through every end of a transaction, until vxCacheEndChange: a process that dies in the middle
// of a change leaves no file behind that says what the card may not hold.
VxResult vxCacheUpdate(VxCache& cache);

// Ends the change that vxCacheUpdate announced. When the card holds it, the next end of a transaction writes the file
// again; when it may hold only part of it, what the cache holds is forgotten and the file stays away, so that the
// card is read anew. Nothing happens when no change was announced.
void vxCacheEndChange(VxCache& cache, bool done);

// The getters give VXR_NOT_FOUND for an unknown name, and leave their outputs alone whenever they fail.
[[nodiscard]] VxResult vxCacheGet(VxCache& cache, std::string_view name, Buffer& data);

// VXR_BUFFER_TOO_SMALL when the entry is longer than `room`.
[[nodiscard]] VxResult vxCacheGet(VxCache& cache, std::string_view name, MutableBytes room, size_t& size);

// For entries of fixed size: VXR_GENERAL when the stored one has another. Numbers are stored little-endian.
[[nodiscard]] VxResult vxCacheGetExact(VxCache& cache, std::string_view name, MutableBytes data);
[[nodiscard]] VxResult vxCacheGetU8(VxCache& cache, std::string_view name, uint8_t& value);
[[nodiscard]] VxResult vxCacheGetU32(VxCache& cache, std::string_view name, uint32_t& value);

bool vxCacheHas(VxCache& cache, std::string_view name);

// When a setter fails for lack of memory the old value is gone too, so its result may be ignored.
VxResult vxCacheSet(VxCache& cache, std::string_view name, ByteView data);
VxResult vxCacheSetU8(VxCache& cache, std::string_view name, uint8_t value);
VxResult vxCacheSetU32(VxCache& cache, std::string_view name, uint32_t value);

// Succeeds whether or not there was such an entry.
VxResult vxCacheClear(VxCache& cache, std::string_view name);
