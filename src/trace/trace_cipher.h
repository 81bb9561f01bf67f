// Enciphers the secret items of one trace file: AES-192 in counter mode, under a random key that only the holder of
// the trace's private RSA key can recover. It calls CryptoAPI itself, because our own cryptography logs.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/win32.h"

#include <wincrypt.h>

class TraceCipher {
public:
    bool ready() const { return static_cast<bool>(key_); }

    // Makes the key. Until that succeeds, nothing can be enciphered.
    [[nodiscard]] bool start();

    // The wrapped key, then the counter base.
    ByteView keyHeader() const { return keyHeader_; }

    // The number of the block with which the next value begins.
    uint32_t counter() const { return counter_; }

    [[nodiscard]] bool encipher(MutableBytes value);

private:
    static constexpr size_t kWrappedKeySize = 256;
    static constexpr size_t kBlockSize = 16;

    Unique<HCRYPTKEY, CryptDestroyKey> key_;
    ByteArray<kWrappedKeySize + kBlockSize> keyHeader_{};
    uint32_t counter_ = 0;
};
