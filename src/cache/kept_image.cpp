#include "cache/kept_image.h"

#include <utility>

#include "TOOL/base/memory.h"
#include "cache/cache_file.h"

namespace {

struct Image {
    CardSerial serial{};
    CardMarker marker{};
    CacheMac mac{};
    uint32_t changes = 0;
    Buffer content;
    UniqueHandle count;  // while it is open, no other object can take the count's name and count up to `changes`
};

// Of the card whose file was read or written last, as the process keeps the count of the card used last.
struct Kept {
    SRWLOCK lock = SRWLOCK_INIT;
    Image* image = nullptr;
};

constinit Kept kept;

class [[nodiscard]] KeptLock : Pinned {
public:
    KeptLock() { AcquireSRWLockExclusive(&kept.lock); }
    ~KeptLock() { ReleaseSRWLockExclusive(&kept.lock); }
};

bool isImageOf(const Image& image, const VxCache& cache, uint32_t changes) {
    return image.serial == cache.serial && image.marker == cache.marker && image.changes == changes;
}

// The kept image, out of the process's keeping, with its count when it is of the same file.
Owned<Image> takeOut(const CardSerial& serial) {
    Image* image = nullptr;
    {
        const KeptLock lock;
        image = std::exchange(kept.image, nullptr);
    }
    Owned<Image> owned(image);
    if (owned && !namesSameCacheFile(owned->serial, serial)) owned->count.reset();
    return owned;
}

void putIn(Owned<Image> image) {
    Image* replaced = nullptr;
    {
        const KeptLock lock;
        replaced = std::exchange(kept.image, image.release());
    }
    memDelete(replaced);
}

}  // namespace

void keepCacheImage(const VxCache& cache) {
    {
        const KeptLock lock;
        if (kept.image != nullptr && isImageOf(*kept.image, cache, cache.changesSeen) && kept.image->mac == cache.mac) {
            return;
        }
    }
    // An image of the same file already holds its count: the object is the one that the cache has open.
    Owned<Image> image = takeOut(cache.serial);
    if (!image) image = makeOwned<Image>();
    if (!image || image->content.assign(cache.publicEntries) != VXR_OK) return;
    if (!image->count) image->count = cache.fileChanges.holdObject();
    if (!image->count) return;
    image->serial = cache.serial;
    image->marker = cache.marker;
    image->mac = cache.mac;
    image->changes = cache.changesSeen;
    putIn(std::move(image));
}

bool takeCacheImage(VxCache& cache, uint32_t count) {
    Buffer content;
    CacheMac mac{};
    {
        const KeptLock lock;
        if (kept.image == nullptr || !isImageOf(*kept.image, cache, count)) return false;
        if (content.assign(kept.image->content) != VXR_OK) return false;
        mac = kept.image->mac;
    }
    vxCacheFree(cache);
    cache.publicEntries = std::move(content);
    cache.mac = mac;
    cache.macValid = true;
    return true;
}

void forgetCacheImage(const CardSerial& serial) {
    Image* forgotten = nullptr;
    {
        const KeptLock lock;
        if (kept.image != nullptr && namesSameCacheFile(kept.image->serial, serial)) {
            forgotten = std::exchange(kept.image, nullptr);
        }
    }
    memDelete(forgotten);
}

void cacheImagesFinal() {
    Image* freed = nullptr;
    {
        const KeptLock lock;
        freed = std::exchange(kept.image, nullptr);
    }
    memDelete(freed);
}
