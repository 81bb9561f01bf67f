#include "cache/cache.h"

#include "TOOL/base/strings.h"
#include "cache/cache_internal.h"

namespace {

// Where an entry lies in a content. With size 0 there is none of that name, and this is where it belongs.
struct Place {
    size_t offset = 0;
    size_t size = 0;
    ByteView data = {};
};

// Names descend in the order of the writer's locale, which need not be ours. So the search goes on to the end.
Place findPlace(ByteView content, const CacheName& name) {
    Place vacant{.offset = content.size()};
    ByteReader in(content);
    size_t offset = 0;
    for (VxCacheEntry entry; readCacheEntry(in, entry); offset += cacheEntrySize(entry)) {
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): a stored name is terminated
        const int order = lstrcmpiA(name.c_str(), entry.name.data());
        if (order == 0) return {.offset = offset, .size = cacheEntrySize(entry), .data = entry.data};
        if (order > 0) vacant.offset = std::min(vacant.offset, offset);
    }
    return vacant;
}

// Names of printable ASCII, which are all that this system makes, are the same name when their letters are so. Any
// other byte may weigh differently, or nothing, in the order of a locale.
bool foldName(std::string_view name, CacheName& folded) {
    if (!folded.assign(name)) return false;
    for (char& c : folded.room().first(name.size())) {
        if (c < ' ' || c > '~') return false;
        c = asciiLower(c);
    }
    return true;
}

// The first entry of a name is the one that counts, as in a search.
CacheIndex makeIndex(ByteView content, HashTable& index) {
    htFree(index);
    ByteReader in(content);
    size_t offset = 0;
    for (VxCacheEntry entry; readCacheEntry(in, entry); offset += cacheEntrySize(entry)) {
        // A name seen before keeps its first entry; any other failure leaves the names to the search.
        CacheName folded;
        const VxResult inserted = foldName(entry.name, folded) ? htInsert(index, folded, offset + 1) : VXR_FAILED;
        if (inserted != VXR_OK && inserted != VXR_EXISTS) {
            htFree(index);
            return CacheIndex::Unusable;
        }
    }
    return CacheIndex::Complete;
}

// One use of one entry. A private cache is in the clear for just so long.
class EntryAccess : Pinned {
public:
    explicit EntryAccess(VxCache& cache) : cache_(cache) {}

    VxResult open(std::string_view name) {
        if (name.empty() || !name_.assign(name)) return VXR_BAD_ARGUMENT;
        if (!cache_.inTransaction) return VXR_BAD_STATE;
        if (cache_.kind == CacheKind::Private) {
            return cache_.privateEntries ? plaintext_.open(cache_.privateEntries) : VXR_OK;
        }
        // When it is a change that has emptied the cache, the file still holds what was removed. A file that this
        // transaction found missing stays so for its length: only a process inside a transaction on the card writes
        // the file, and this one holds the card until it ends.
        const bool load = cache_.publicEntries.empty() && !cache_.changed && !cache_.fileLooked;
        return load ? readPersistentCache(cache_) : VXR_OK;
    }

    VxResult find(std::string_view name, ByteView& data) {
        VX_TRY(open(name));
        const Place place = lookUp();
        if (place.size == 0) return VXR_NOT_FOUND;
        data = place.data;
        return VXR_OK;
    }

    // Sets the entry, or removes it for null. A name that is there is found through the index; a new one needs the
    // search for its place in the order.
    VxResult store(const ByteView* data) {
        CacheName folded;
        const bool indexed = foldName(name_, folded) && indexIsComplete();
        Place place = indexed ? lookUp(folded) : Place{};
        if (!indexed || place.size == 0) place = findPlace(content(), name_);
        if (data == nullptr && place.size == 0) return VXR_OK;
        cache_.changed = true;
        cache_.macValid = false;
        if (data != nullptr && place.size != 0 && data->size() == place.data.size()) {
            std::ranges::copy(*data, content().subspan(place.offset + place.size - data->size()).begin());
            return VXR_OK;
        }
        // A removal may bring a later entry of the same name forward, which only a new index finds.
        if (!indexed || data == nullptr) dropIndex();
        VX_TRY(rebuild(place, data));
        if (data != nullptr && cache_.indexState == CacheIndex::Complete) followInIndex(place, *data, folded);
        return VXR_OK;
    }

private:
    bool indexIsComplete() {
        if (cache_.indexState == CacheIndex::Stale) cache_.indexState = makeIndex(content(), cache_.index);
        return cache_.indexState == CacheIndex::Complete;
    }

    void dropIndex() {
        htFree(cache_.index);
        cache_.indexState = CacheIndex::Stale;
    }

    // The entries behind the one written have moved, and a new one has a place of its own.
    void followInIndex(const Place& place, ByteView data, const CacheName& folded) {
        const size_t written = cacheEntrySize({.name = name_, .data = data});
        const size_t moved = place.offset + place.size;  // and beyond, plus one in the index
        htChangeValues(cache_.index, [&](uintptr_t& value) {
            if (value > moved) value = value - place.size + written;
        });
        if (place.size == 0 && htInsert(cache_.index, folded, place.offset + 1) != VXR_OK) dropIndex();
    }

    // Through the index when the names allow it, and else by a search.
    Place lookUp() {
        CacheName folded;
        if (!foldName(name_, folded) || !indexIsComplete()) return findPlace(content(), name_);
        return lookUp(folded);
    }

    Place lookUp(const CacheName& folded) {
        const uintptr_t indexed = htGet(cache_.index, folded);
        VxCacheEntry entry;
        ByteReader in(content().subspan(indexed == 0 ? 0 : indexed - 1));
        if (indexed == 0 || !readCacheEntry(in, entry)) return {};
        return {.offset = indexed - 1, .size = cacheEntrySize(entry), .data = entry.data};
    }

    MutableBytes content() { return cache_.kind == CacheKind::Public ? cache_.publicEntries : plaintext_.bytes(); }

    VxResult rebuild(const Place& place, const ByteView* data) {
        const ByteView old = content();
        const VxCacheEntry entry{.name = name_, .data = data ? *data : ByteView()};
        Buffer rebuilt;
        VX_TRY(rebuilt.resize(old.size() - place.size + (data ? cacheEntrySize(entry) : 0)));
        ByteWriter out(rebuilt);
        out.bytes(old.first(place.offset));
        if (data) writeCacheEntry(out, entry);
        out.bytes(old.subspan(place.offset + place.size));

        if (cache_.kind == CacheKind::Public) {
            cache_.publicEntries = std::move(rebuilt);
            return VXR_OK;
        }
        plaintext_.close();
        cache_.privateEntries.reset();
        return rebuilt.empty() ? VXR_OK : protBufFromData(rebuilt, cache_.privateEntries);
    }

    VxCache& cache_;
    CacheName name_;
    OpenBuffer plaintext_;
};

// The record of every getter: `take` receives the entry's data.
template <typename Take>
VxResult getEntry(VxCache& cache, std::string_view name, Take take) {
    LogScope log = logCacheCall("vxCacheGet", {logInt("isPublic", cache.kind), logString("name", name)});
    EntryAccess access(cache);
    ByteView data;
    VX_TRY(log, access.find(name, data));
    return log.leave(take(data));
}

VxResult tryChange(VxCache& cache, std::string_view name, const ByteView* data) {
    EntryAccess access(cache);
    VX_TRY(access.open(name));
    return access.store(data);
}

// The old value must not outlive a change that failed, in memory or in the file.
VxResult changeEntry(VxCache& cache, std::string_view name, const ByteView* data) {
    const VxResult result = tryChange(cache, name, data);
    if (result != VXR_OK && result != VXR_BAD_ARGUMENT && cache.inTransaction) {
        vxCacheFree(cache);
        cache.changed = true;
    }
    return result;
}

}  // namespace

CacheName cacheName(const char* format, ...) {
    CacheName name;
    va_list arguments;
    va_start(arguments, format);
    if (!strVPrintf(name.room(), format, arguments)) name.clear();
    va_end(arguments);
    return name;
}

VxResult vxCacheGet(VxCache& cache, std::string_view name, Buffer& data) {
    return getEntry(cache, name, [&](ByteView stored) { return data.assign(stored); });
}

VxResult vxCacheGet(VxCache& cache, std::string_view name, MutableBytes room, size_t& size) {
    return getEntry(cache, name, [&](ByteView stored) {
        if (!copyBytes(room, stored)) return VXR_BUFFER_TOO_SMALL;
        size = stored.size();
        return VXR_OK;
    });
}

VxResult vxCacheGetExact(VxCache& cache, std::string_view name, MutableBytes data) {
    return getEntry(cache, name, [&](ByteView stored) {
        return stored.size() == data.size() && copyBytes(data, stored) ? VXR_OK : VXR_GENERAL;
    });
}

VxResult vxCacheGetU8(VxCache& cache, std::string_view name, uint8_t& value) {
    return vxCacheGetExact(cache, name, {&value, 1});
}

VxResult vxCacheGetU32(VxCache& cache, std::string_view name, uint32_t& value) {
    return getEntry(cache, name, [&](ByteView stored) {
        return stored.size() == sizeof value && ByteReader(stored).le32(value) ? VXR_OK : VXR_GENERAL;
    });
}

bool vxCacheHas(VxCache& cache, std::string_view name) {
    return getEntry(cache, name, [](ByteView) { return VXR_OK; }) == VXR_OK;
}

VxResult vxCacheSet(VxCache& cache, std::string_view name, ByteView data) {
    LogScope log =
        logCacheCall(__func__, {logInt("isPublic", cache.kind), logString("name", name), logInt("size", data.size())});
    return log.leave(changeEntry(cache, name, &data));
}

VxResult vxCacheSetU8(VxCache& cache, std::string_view name, uint8_t value) {
    return vxCacheSet(cache, name, {&value, 1});
}

VxResult vxCacheSetU32(VxCache& cache, std::string_view name, uint32_t value) {
    ByteArray<sizeof value> stored{};
    ByteWriter(stored).le32(value);
    return vxCacheSet(cache, name, stored);
}

VxResult vxCacheClear(VxCache& cache, std::string_view name) {
    LogScope log = logCacheCall(__func__, {logInt("isPublic", cache.kind), logString("name", name)});
    return log.leave(changeEntry(cache, name, nullptr));
}
