#include "CRYPTO/hash.h"
#include "PROPERTY/settings.h"
#include "cache/cache_dump.h"
#include "cache/cache_internal.h"
#include "cache/kept_image.h"

namespace {

// Far more than any card holds, so that a planted file cannot eat the host's memory.
constexpr size_t kMaxContentSize = size_t{16} << 20;

constexpr ByteArray<1> kMacPrefix = {0x02};

bool hasEntries(const VxCache& cache) {
    return !cache.publicEntries.empty() || cache.privateEntries;
}

bool needsWriting(const VxCache& cache) {
    return cache.kind == CacheKind::Public && cache.enabled && cache.changed && !cache.withheld;
}

void setMarker(VxCache& cache, const CardMarker& marker) {
    if (marker != cache.marker) {
        cache.macValid = false;
        cache.changesSeenKnown = false;
    }
    cache.marker = marker;
}

const SharedCount& fileChanges(VxCache& cache) {
    (void)cacheFileCountOpen(cache.serial, cache.fileChanges);
    return cache.fileChanges;
}

// Memory holds what the file holds, and `count` was read before the file was, or made by this process's own change
// while the file was locked.
void noteChangesSeen(VxCache& cache, bool counted, uint32_t count) {
    cache.changesSeenKnown =
        counted && cache.enabled && cache.fileSeen && cache.macValid && !cache.changed && !cache.withheld;
    cache.changesSeen = count;
    if (cache.changesSeenKnown) {
        keepCacheImage(cache);
    } else {
        forgetCacheImage(cache.serial);
    }
}

VxResult computeMac(const VxCache& cache, ByteView content, CacheMac& mac) {
    ByteArray<sizeof(CardMarker) + sizeof(CardSerial)> key{};
    ByteWriter(key).bytes(cache.marker).bytes(cache.serial);
    Digest digest;
    VX_TRY(hmacOf(sha1Init, key, {kMacPrefix, content}, digest));
    return copyBytes(mac, digest) ? VXR_OK : VXR_GENERAL;
}

VxResult ensureMac(VxCache& cache) {
    if (!cache.macValid) VX_TRY(computeMac(cache, cache.publicEntries, cache.mac));
    cache.macValid = true;
    return VXR_OK;
}

// VXR_BAD_DATA when the file holds something else than a content of this card under this marker.
VxResult readContent(const VxCache& cache, const CacheFile& file, CacheMac& mac, Buffer& content) {
    size_t size = 0;
    VX_TRY(cachePersistentReadMac(file, mac));
    VX_TRY(cachePersistentGetDataSize(file, size));
    if (size > kMaxContentSize) return VXR_BAD_DATA;
    VX_TRY(content.resize(size));
    VX_TRY(cachePersistentReadData(file, content));

    CacheMac expected{};
    VX_TRY(computeMac(cache, content, expected));
    return mac == expected && isValidCacheContent(content) ? VXR_OK : VXR_BAD_DATA;
}

// The count goes up while the file is still locked, so that the count this write made is one at which the file holds
// what this process wrote: any later change adds to it again.
VxResult writeFile(VxCache& cache) {
    VX_TRY(ensureMac(cache));
    const SharedCount& changes = fileChanges(cache);
    const CacheFile file = cacheFileOpen(cache.serial, CacheFileUse::Write, cache.folder);
    if (!file) return VXR_FAILED;
    VxResult written = cachePersistentWriteMac(file, cache.mac);
    if (written == VXR_OK) written = cachePersistentWriteData(file, cache.publicEntries);
    uint32_t count = 0;
    const bool counted = changes.add(count);
    if (written != VXR_OK) return written;
    cache.fileSeen = true;
    noteChangesSeen(cache, counted, count);
    return VXR_OK;
}

// A file of ours that was not brought up to date still holds the content before the change, which the marker does not
// tell apart: it goes, and the next transaction's end tries again. A file of another version is left alone.
VxResult writePersistentCache(VxCache& cache) {
    cache.changed = false;
    const VxResult written = writeFile(cache);
    if (written == VXR_OK) return VXR_OK;
    const bool ours = static_cast<bool>(cacheFileOpen(cache.serial, CacheFileUse::Read, cache.folder));
    if (ours) (void)cachePersistentClear(cache.serial, fileChanges(cache), cache.folder);
    cache.changed = true;
    return written;
}

// Another MAC in the file means that another process has written it. The file is looked at however recently this
// process read or wrote it: another may have changed the card and the file since, without changing the marker. A file
// that was there and is gone, when this process has not withdrawn it itself, means that another process has, and may
// have died before it wrote it again: what this one holds in memory may then be older than the card. (Where no file
// can be had at all, the cache works in memory, as before.) An empty cache has no content to compare: the file is
// read.
VxResult lookAtFile(VxCache& cache) {
    CacheFile file = cacheFileOpen(cache.serial, CacheFileUse::Read, cache.folder);
    if (!file) {
        if (cache.enabled && cache.fileSeen && !cache.withheld) vxCacheFree(cache);
        cache.fileSeen = false;
        cache.fileLooked = true;
        return VXR_FAILED;
    }
    cache.fileSeen = true;
    CacheMac stored{};
    if (!cache.publicEntries.empty() && cachePersistentReadMac(file, stored) == VXR_OK && ensureMac(cache) == VXR_OK &&
        stored == cache.mac) {
        cache.fileLooked = true;
        return VXR_OK;
    }
    return readPersistentCache(cache, std::move(file));
}

// Every change of the file adds to its count once it is done. A count read before the last look, and found the same
// now, therefore means that no process has changed the file since, and memory still holds what it holds. A process
// that died between a change of the file and its count left no change of the card untold: whoever changes the card
// withdraws the file first, and counts that, before its first command.
bool unchangedSinceLastLook(const VxCache& cache, bool counted, uint32_t count) {
    return counted && cache.changesSeenKnown && cache.changesSeen == count && cache.enabled && cache.fileSeen &&
           !cache.changed && !cache.withheld;
}

// What another context of this process last read or wrote of the file stands for it as long as the count does: a new
// context starts from that, under the marker and for the card that its MAC was checked with.
bool tookImageOfFile(VxCache& cache, bool counted, uint32_t count) {
    if (!counted || !cache.enabled || cache.changed || cache.withheld || !takeCacheImage(cache, count)) return false;
    cache.fileSeen = true;
    cache.fileLooked = true;
    cache.changesSeen = count;
    cache.changesSeenKnown = true;
    return true;
}

VxResult followFile(VxCache& cache) {
    uint32_t count = 0;
    const bool counted = fileChanges(cache).read(count);
    if (unchangedSinceLastLook(cache, counted, count) || tookImageOfFile(cache, counted, count)) {
        cache.fileLooked = true;
        return VXR_OK;
    }
    const VxResult result = lookAtFile(cache);
    noteChangesSeen(cache, counted, count);
    return result;
}

bool isEnabled(CacheKind kind) {
    uint32_t enabled = 1;
    vxPropGetInt(kind == CacheKind::Public ? "EnablePubCache" : "EnablePrvCache", enabled);
    return enabled != 0;
}

// What memory holds is what the file held when this process last looked at it or wrote it.
bool matchesItsFile(const VxCache& cache) {
    return cache.kind == CacheKind::Public && cache.enabled && cache.fileSeen && !cache.changed && !cache.withheld &&
           !cache.inTransaction;
}

}  // namespace

void vxCacheInit(VxCache& cache, CacheKind kind, const CardSerial& serial) {
    const LogScope log = logCacheCall(__func__, {logInt("isPublic", kind), logBytes("serial", serial)});
    vxCacheFree(cache);
    if (kind != cache.kind || serial != cache.serial) cache.fileChanges.close();
    cache.kind = kind;
    cache.enabled = isEnabled(kind);
    cache.inTransaction = false;
    cache.folder.close();
    cache.changed = false;
    cache.updatedOnce = false;
    cache.fileSeen = false;
    cache.fileLooked = false;
    // A change under way stays so: the frame starts the cache afresh in the middle of some calls.
    cache.serial = serial;
    cache.marker = {};
}

// Taking the file's content again would give what memory holds: the next transaction's look at the file tells whether
// it still does.
void vxCacheResume(VxCache& cache, CacheKind kind, const CardSerial& serial) {
    if (cache.kind != kind || cache.serial != serial || !isEnabled(kind) || !matchesItsFile(cache)) {
        return vxCacheInit(cache, kind, serial);
    }
    const LogScope log = logCacheCall(__func__, {logBytes("serial", serial)});
    cache.updatedOnce = false;
    cache.fileLooked = false;
}

void vxCacheFree(VxCache& cache) {
    const LogScope log = logCacheCall(__func__);
    cache.publicEntries.clear();
    cache.privateEntries.reset();
    cache.macValid = false;
    cache.fileLooked = false;
    cache.changesSeenKnown = false;
    htFree(cache.index);
    cache.indexState = CacheIndex::Stale;
}

VxResult readPersistentCache(VxCache& cache, CacheFile file) {
    LogScope log = logCacheCall(__func__);
    vxCacheFree(cache);
    cache.fileLooked = true;
    if (!cache.enabled) return log.leave(VXR_OK);
    if (!file) file = cacheFileOpen(cache.serial, CacheFileUse::Read, cache.folder);
    if (!file) return log.leave(VXR_OK);
    cache.fileSeen = true;

    CacheMac mac{};
    Buffer content;
    const VxResult result = readContent(cache, file, mac, content);
    file.reset();
    if (result == VXR_BAD_DATA) cachePersistentClear(cache.serial, fileChanges(cache), cache.folder);
    if (result != VXR_OK) return log.leave(result == VXR_NO_MEMORY ? result : VXR_OK);

    dumpCacheContent(mac, content);
    cache.publicEntries = std::move(content);
    cache.mac = mac;
    cache.macValid = true;
    return log.leave(VXR_OK);
}

VxResult vxCacheBeginTransaction(VxCache& cache, const CardMarker& marker) {
    LogScope log = logCacheCall(__func__, {logBytes("marker", marker)});
    if (cache.inTransaction) return log.leave(VXR_BAD_STATE);
    cache.inTransaction = true;
    if (hasEntries(cache) && marker != cache.marker) vxCacheFree(cache);
    setMarker(cache, marker);
    return log.leave(cache.kind == CacheKind::Public ? followFile(cache) : VXR_OK);
}

VxResult vxCacheEndTransaction(VxCache& cache, const CardMarker& marker) {
    LogScope log = logCacheCall(__func__, {logBytes("marker", marker)});
    if (!cache.inTransaction) return log.leave(VXR_BAD_STATE);
    setMarker(cache, marker);
    cache.inTransaction = false;
    cache.updatedOnce = false;
    cache.fileLooked = false;
    const VxResult result = needsWriting(cache) ? writePersistentCache(cache) : VXR_OK;
    cache.folder.close();
    return log.leave(result);
}

VxResult vxCacheFlushPersistentData(VxCache& cache, const CardMarker& marker) {
    LogScope log = logCacheCall(__func__, {logBytes("marker", marker)});
    if (!cache.inTransaction) return log.leave(VXR_BAD_STATE);
    if (!needsWriting(cache)) return log.leave(VXR_OK);
    setMarker(cache, marker);
    cache.updatedOnce = false;
    return log.leave(writePersistentCache(cache));
}

VxResult vxCacheUpdate(VxCache& cache) {
    LogScope log = logCacheCall(__func__);
    if (!cache.inTransaction) return log.leave(VXR_BAD_STATE);
    if (cache.kind == CacheKind::Public) {
        cache.withheld = true;
        if (!cache.updatedOnce) VX_TRY(log, cachePersistentClear(cache.serial, fileChanges(cache), cache.folder));
    }
    cache.updatedOnce = true;
    return log.leave(VXR_OK);
}

void vxCacheEndChange(VxCache& cache, bool done) {
    if (!cache.withheld) return;
    const LogScope log = logCacheCall(__func__, {logInt("done", done)});
    cache.withheld = false;
    // The file was withdrawn, and comes back with what the cache now holds.
    cache.changed = done;
    if (!done) vxCacheFree(cache);
}
