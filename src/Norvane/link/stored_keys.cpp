/*
 * Loads the further card keys from the setting and looks up coordinates among them. The first
 * lookup that finds a value parses it, deciphers its entries and publishes the set for the whole
 * process. gSettingLength doubles as the mark that this has happened, so an empty setting is
 * looked up again next time.
 */
#include "Norvane/link/stored_keys.h"

#include "CRYPTO/ccm.h"
#include "CRYPTO/cipher.h"
#include "CRYPTO/hash.h"
#include "CRYPTO/rsa.h"
#include "CRYPTO/rsa_padding.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/global_lock.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "SMKEYS";

// Under the global lock, since the contexts of different readers share no other. The set is never freed or changed.
size_t gSettingLength = 0;
const SmKeySet* gKeys = nullptr;

VxResult sm_key_decrypt(const StoredKeyEntry& entry, const RsaKey& unwrapKey, Buffer& coordinates) {
    auto block = Secret<kWrappedKeySize>::zeros();
    VX_TRY(rsaRawBlock(unwrapKey, entry.wrappedKey, block));
    ByteView message;
    VX_TRY(oaepDecode(block, kSha256Size, message));
    // The unwrapped message must hold at least the 32 bytes of the AES key; anything after them is
    // ignored.
    if (message.size() < kAes256KeySize) return VXR_BAD_DATA;
    VX_TRY(ccmDecrypt(message.first(kAes256KeySize), entry.nonce, entry.data, coordinates));
    // X and Y are equal halves, so an odd length cannot be a key.
    return coordinates.size() % 2 == 0 ? VXR_OK : VXR_BAD_DATA;
}

// Null while the setting trusts no key.
const SmKeySet* processKeys() {
    Buffer value;
    // Read outside the lock, so two threads may both get here; the check under the lock lets just
    // one of them store its value.
    if (nrv_getSMKeysLength() == 0) vxPropGetBinary("SMkeys", value);

    const GlobalLockScope lock;
    if (gSettingLength == 0 && !value.empty()) {
        // Set before parsing, so a damaged value is not tried again: gKeys then stays null for the
        // rest of the process.
        gSettingLength = value.size();
        Owned<SmKeySet> keys = makeOwned<SmKeySet>();
        if (keys && sm_conv_buf_to_keys(value, *keys) == VXR_OK) gKeys = keys.release();
    }
    return gKeys;
}

}  // namespace

VxResult sm_conv_buf_to_keys(ByteView value, SmKeySet& keys) {
    LogScope log(kModule, __func__,
                 {logPtr("buf", value.data()), logInt("len", value.size()), logPtr("smKeys", &keys)});
    Vector<StoredKeyEntry> entries;
    VX_TRY(log, smParseStoredKeys(value, entries));
    RsaKey unwrapKey;
    VX_TRY(log, rsaLoadBuiltinKey(unwrapKey));

    SmKeySet read;
    for (const StoredKeyEntry& entry : entries) {
        Buffer key;
        VX_TRY(log, entry.enciphered ? sm_key_decrypt(entry, unwrapKey, key) : key.assign(entry.data));
        VX_TRY(log, read.push(std::move(key)));
    }
    keys = std::move(read);
    return log.leave(VXR_OK);
}

std::optional<size_t> sm_find_key(ByteView coordinates) {
    const LogScope log(kModule, __func__);
    // The lock is released by now. The search can do without it because a published set does not
    // change.
    const SmKeySet* keys = processKeys();
    for (size_t index = 0; keys != nullptr && index < keys->size(); ++index) {
        const ByteView key = (*keys)[index];
        if (key.size() != coordinates.size()) continue;
        log.add({logSecretBytes("X", key.first(key.size() / 2)), logSecretBytes("Y", key.last(key.size() / 2))});
        if (bytesEqual(key, coordinates)) return index;
    }
    return std::nullopt;
}

size_t nrv_getSMKeysLength() {
    const GlobalLockScope lock;
    return gSettingLength;
}
