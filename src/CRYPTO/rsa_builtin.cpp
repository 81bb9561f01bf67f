// The private key that the build put into the library (docs/keys.md).

#include "CRYPTO/rsa.h"
#include "generated/build_keys.h"

VxResult rsaLoadBuiltinKey(RsaKey& key) {
    constexpr uint32_t kBits = 2048;
    key = {.bits = kBits, .publicExponent = kRsaPublicExponent};
    const bool fits = key.modulus.assign(kUnwrapKeyModulus) && key.p.assign(kUnwrapKeyP) && key.q.assign(kUnwrapKeyQ) &&
                      key.dP.assign(kUnwrapKeyDp) && key.dQ.assign(kUnwrapKeyDq) &&
                      key.coefficient.assign(kUnwrapKeyQinv);
    return fits ? rsaCompleteCrt(key) : VXR_BAD_DATA;
}
