#include "cache/kept_image.h"

#include <algorithm>

#include "TOOL/base/memory.h"
#include "cache/cache_file.h"

namespace {

// A process works with a few cards at most; the one used longest ago gives way.
constexpr size_t kMaxImages = 4;

struct Image {
    CardSerial serial{};
    CardMarker marker{};
    CacheMac mac{};
    uint32_t changes = 0;
    Buffer content;
    UniqueHandle count;  // while it is open, no other object can take the count's name and count up to `changes`
};

struct Images {
    SRWLOCK lock = SRWLOCK_INIT;
    Image* kept[kMaxImages] = {};  // the one used last first
};

constinit Images images;

class [[nodiscard]] ImagesLock : Pinned {
public:
    ImagesLock() { AcquireSRWLockExclusive(&images.lock); }
    ~ImagesLock() { ReleaseSRWLockExclusive(&images.lock); }
};

Image** slotOf(const CardSerial& serial) {
    for (Image*& image : images.kept) {
        if (image != nullptr && namesSameCacheFile(image->serial, serial)) return &image;
    }
    return nullptr;
}

// Moves the slot's image to the front, where the next use looks first.
void putFirst(Image** slot) {
    std::rotate(images.kept, slot, slot + 1);
}

// Takes the image of the serial's file out of the process's keeping; null when there is none.
Image* takeOut(const CardSerial& serial) {
    const ImagesLock lock;
    Image** slot = slotOf(serial);
    if (slot == nullptr) return nullptr;
    return std::exchange(*slot, nullptr);
}

// In the first free place, or in that of the one used longest ago.
void putIn(Image* image) {
    Image* replaced = nullptr;
    {
        const ImagesLock lock;
        Image** slot = slotOf(image->serial);
        if (slot == nullptr) slot = std::find(images.kept, images.kept + kMaxImages - 1, nullptr);
        replaced = std::exchange(*slot, image);
        putFirst(slot);
    }
    memDelete(replaced);
}

}  // namespace

void keepCacheImage(const VxCache& cache) {
    {
        const ImagesLock lock;
        if (Image** slot = slotOf(cache.serial); slot != nullptr) {
            const Image& image = **slot;
            if (image.serial == cache.serial && image.marker == cache.marker && image.mac == cache.mac &&
                image.changes == cache.changesSeen) {
                return putFirst(slot);
            }
        }
    }
    // An image of the same file already holds its count: the object is the one that the cache has open.
    Owned<Image> image(takeOut(cache.serial));
    if (!image) image = makeOwned<Image>();
    if (!image || image->content.assign(cache.publicEntries) != VXR_OK) return;
    if (!image->count) image->count = cache.fileChanges.holdObject();
    if (!image->count) return;
    image->serial = cache.serial;
    image->marker = cache.marker;
    image->mac = cache.mac;
    image->changes = cache.changesSeen;
    putIn(image.release());
}

bool takeCacheImage(VxCache& cache, uint32_t count) {
    Buffer content;
    CacheMac mac{};
    {
        const ImagesLock lock;
        Image** slot = slotOf(cache.serial);
        if (slot == nullptr) return false;
        const Image& image = **slot;
        if (image.serial != cache.serial || image.marker != cache.marker || image.changes != count) return false;
        if (content.assign(image.content) != VXR_OK) return false;
        mac = image.mac;
        putFirst(slot);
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
        const ImagesLock lock;
        if (Image** slot = slotOf(serial); slot != nullptr) std::swap(forgotten, *slot);
    }
    memDelete(forgotten);
}

void cacheImagesFinal() {
    for (Image*& image : images.kept) {
        Image* freed = nullptr;
        {
            const ImagesLock lock;
            std::swap(freed, image);
        }
        memDelete(freed);
    }
}
