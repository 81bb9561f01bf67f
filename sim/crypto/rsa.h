// RSA on the parts of a card key.
#pragma once

#include "crypto/symmetric.h"

namespace sim {

inline constexpr uint32_t kRsaPublicExponent = 65537;

// Fills in the parts of a key of `key.bits` bits.
void generateRsa(Key& key);

// All parts are there and belong together. The operations below need such a key.
bool isSoundRsaKey(const Key& key);

// Each gives nothing when its input does not suit the key or the padding.
std::optional<Bytes> rsaPrivate(const Key& key, ByteView block);
// Without `hash`, `data` is signed as it stands; with it, behind the DigestInfo prefix.
std::optional<Bytes> rsaSignPkcs1(const Key& key, std::optional<Hash> hash, ByteView data);
std::optional<Bytes> rsaSignPss(const Key& key, Hash hash, ByteView data);
std::optional<Bytes> rsaDecryptPkcs1(const Key& key, ByteView block);
std::optional<Bytes> rsaDecryptOaep(const Key& key, Hash hash, ByteView block);

}  // namespace sim
