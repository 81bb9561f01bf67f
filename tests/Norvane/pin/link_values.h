// What a card with linked PINs must hold, worked out independently of the driver.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "support/bytes.h"

// The administrator's key for a PIN: PBKDF2-HMAC-SHA-256 with the configured salt and count.
inline Bytes adminKeyOf(const Bytes& pin) {
    const Bytes salt =
        hex("56 14 31 EB E8 74 6A 38 FD 18 0E 76 F4 C7 C4 38 CD 7B CB 99 9F E7 D5 B8 E2 BB 02 3F 5E FE 1F C9");
    Bytes key(24);
    const int done =
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin.data()), static_cast<int>(pin.size()), salt.data(),
                          static_cast<int>(salt.size()), 10000, EVP_sha256(), static_cast<int>(key.size()), key.data());
    return done == 1 ? key : Bytes();
}

// The PUK of that key: the first 16 characters of the Base64 text of its SHA-256.
inline Bytes pukOf(const Bytes& adminKey) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(adminKey.data(), adminKey.size(), digest.data());
    Bytes text(45);
    EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
    return Bytes(text.begin(), text.begin() + 16);
}
