/*
 * Cuts the setting's value into entries: a little-endian version and a count, then the entries one
 * after another, with no bytes left over.
 */
#include "Norvane/link/stored_key_format.h"

#include "CRYPTO/ccm.h"
#include "TOOL/base/byte_reader.h"

namespace {

constexpr uint16_t kVersion = 1;
constexpr uint8_t kTypeEcPublicKey = 1;
constexpr uint8_t kEnciphered = 1;

bool readEntry(ByteReader& in, StoredKeyEntry& entry) {
    uint8_t flag = 0;
    uint16_t length = 0;
    // The wrapped key and the nonce take up their room in a plain entry too, so the data starts at
    // the same offset in each entry.
    const bool whole = in.expect(kTypeEcPublicKey) && in.u8(flag) && in.bytes(kWrappedKeySize, entry.wrappedKey) &&
                       in.bytes(kCcmNonceSize, entry.nonce) && in.le16(length) && in.bytes(length, entry.data);
    entry.enciphered = flag == kEnciphered;
    // Enciphered data shorter than its tag could not be deciphered.
    return whole && length <= kMaxStoredKeySize && (!entry.enciphered || length >= kCcmTagSize);
}

}  // namespace

VxResult smParseStoredKeys(ByteView value, Vector<StoredKeyEntry>& entries) {
    ByteReader in(value);
    uint16_t version = 0;
    uint8_t count = 0;
    if (!in.le16(version) || version != kVersion || !in.u8(count) || count == 0) return VXR_BAD_DATA;

    Vector<StoredKeyEntry> read;
    while (read.size() < count) {
        StoredKeyEntry entry;
        if (!readEntry(in, entry)) return VXR_BAD_DATA;
        VX_TRY(read.push(entry));
    }
    if (!in.empty()) return VXR_BAD_DATA;
    entries = std::move(read);
    return VXR_OK;
}
