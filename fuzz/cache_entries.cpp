// The content of a cache file, which anyone who can write the file may have changed.
#include "cache/cache_entries.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView content(data, size);
    const bool valid = isValidCacheContent(content);
    ByteReader in(content);
    VxCacheEntry entry;
    while (readCacheEntry(in, entry)) {
        fuzzExpect(fuzzInside(asBytes(entry.name), content) && fuzzInside(entry.data, content));
        fuzzExpect(cacheEntrySize(entry) <= content.size());
    }
    const size_t left = in.remaining();
    fuzzExpect(!readCacheEntry(in, entry) && in.remaining() == left);
    fuzzExpect(!valid || in.empty());
    return 0;
}
