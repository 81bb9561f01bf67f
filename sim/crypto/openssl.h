// Owners for OpenSSL's objects. The cards work on bare numbers, so they use the library's low-level interface.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "crypto/symmetric.h"

namespace sim {

template <auto release>
struct Releaser {
    void operator()(auto* object) const { release(object); }
};

template <class T, auto release>
using Owned = std::unique_ptr<T, Releaser<release>>;

using Number = Owned<BIGNUM, BN_free>;
using NumberContext = Owned<BN_CTX, BN_CTX_free>;

// For calls that no input can make fail.
inline void check(bool succeeded) {
    if (!succeeded) throw std::runtime_error("OpenSSL failed");
}

inline Number newNumber() {
    return Number(BN_new());
}

inline Number numberOf(ByteView bytes) {
    return Number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

inline Bytes bytesOf(const BIGNUM* number, size_t size) {
    Bytes bytes(size);
    check(BN_bn2binpad(number, bytes.data(), static_cast<int>(size)) >= 0);
    return bytes;
}

const EVP_MD* methodOf(Hash hash);

}  // namespace sim
