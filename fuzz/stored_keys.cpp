// The set of further card keys that an administrator stores in the settings.
#include "Norvane/link/stored_key_format.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView value(data, size);
    Vector<StoredKeyEntry> entries;
    if (smParseStoredKeys(value, entries) != VXR_OK) {
        fuzzExpect(entries.empty());
        return 0;
    }
    for (const StoredKeyEntry& entry : entries) {
        fuzzExpect(fuzzInside(entry.wrappedKey, value) && fuzzInside(entry.nonce, value));
        fuzzExpect(fuzzInside(entry.data, value) && entry.data.size() <= kMaxStoredKeySize + 16);
    }
    return 0;
}
