#include "CRYPTO/rsa.h"

#include "CRYPTO/natural.h"
#include "TOOL/base/assertion.h"
#include "generated/build_keys.h"

namespace {

template <size_t N>
Natural numberOf(const Secret<N>& part) {
    static_assert(N <= kMaxNaturalDigits * sizeof(Natural::Digit));
    Natural number;
    static_cast<void>(nnDecode(part, number));
    return number;
}

template <size_t N>
bool store(const Natural& number, size_t size, Secret<N>& part) {
    return part.resize(size) && nnEncode(number, part);
}

bool isMissing(ByteView part) {
    return allBytesAre(part, 0);
}

Natural rsaPlainBlock(const RsaKey& key, const Natural& block) {
    return nnModExp(block, numberOf(key.privateExponent), numberOf(key.modulus));
}

Natural rsaPrivateBlock(const RsaKey& key, const Natural& block) {
    const Natural p = numberOf(key.p);
    const Natural q = numberOf(key.q);
    const Natural m1 = nnModExp(block, numberOf(key.dP), p);
    const Natural m2 = nnModExp(block, numberOf(key.dQ), q);
    const Natural difference = nnSub(nnAdd(m1, p), nnMod(m2, p));
    return nnAdd(m2, nnMult(nnModMult(numberOf(key.coefficient), difference, p), q));
}

}  // namespace

VxResult rsaCompleteCrt(RsaKey& key) {
    if (isMissing(key.p) || isMissing(key.q)) return VXR_OK;
    if (std::is_lt(nnCmp(numberOf(key.p), numberOf(key.q)))) {
        std::swap(key.p, key.q);
        std::swap(key.dP, key.dQ);
        key.coefficient.clear();  // it was the inverse of the other prime
    }
    const Natural p = numberOf(key.p);
    const Natural q = numberOf(key.q);
    const Natural modulus = isMissing(key.modulus) ? nnMult(p, q) : numberOf(key.modulus);
    const Natural coefficient = isMissing(key.coefficient) ? nnModInv(q, p) : numberOf(key.coefficient);
    Natural dP = numberOf(key.dP);
    Natural dQ = numberOf(key.dQ);
    if ((nnZero(dP) || nnZero(dQ)) && !isMissing(key.privateExponent)) {
        dP = nnMod(numberOf(key.privateExponent), nnSub(p, Natural(1)));
        dQ = nnMod(numberOf(key.privateExponent), nnSub(q, Natural(1)));
    }

    const size_t half = (key.modulusSize() + 1) / 2;
    const bool fits = store(modulus, key.modulusSize(), key.modulus) && store(p, half, key.p) &&
                      store(q, half, key.q) && store(dP, half, key.dP) && store(dQ, half, key.dQ) &&
                      store(coefficient, half, key.coefficient);
    return fits && !nnZero(coefficient) ? VXR_OK : VXR_BAD_DATA;
}

VxResult rsaRawBlock(const RsaKey& key, ByteView in, MutableBytes out) {
    const size_t size = key.modulusSize();
    if (!KVL_CHECK(size <= kMaxRsaModulusSize, "bytes<=MAX_RSA_MODULUS_LEN")) return VXR_BUFFER_TOO_SMALL;
    if (in.size() != size || out.size() < size) return VXR_BUFFER_TOO_SMALL;

    const bool plain = isMissing(key.coefficient);
    const bool usable = plain ? !isMissing(key.privateExponent)
                              : !isMissing(key.p) && !isMissing(key.q) && !isMissing(key.dP) && !isMissing(key.dQ);
    if (!usable) return VXR_BAD_ARGUMENT;

    Natural block;
    if (!nnDecode(in, block) || std::is_gteq(nnCmp(block, numberOf(key.modulus)))) return VXR_BAD_DATA;
    const Natural result = plain ? rsaPlainBlock(key, block) : rsaPrivateBlock(key, block);
    return nnEncode(result, out.first(size)) ? VXR_OK : VXR_BAD_DATA;
}

// The private key that the build put into the library (docs/keys.md).
VxResult rsaLoadBuiltinKey(RsaKey& key) {
    constexpr uint32_t kBits = 2048;
    key = {.bits = kBits, .publicExponent = kRsaPublicExponent};
    const bool fits = key.modulus.assign(kUnwrapKeyModulus) && key.p.assign(kUnwrapKeyP) && key.q.assign(kUnwrapKeyQ) &&
                      key.dP.assign(kUnwrapKeyDp) && key.dQ.assign(kUnwrapKeyDq) &&
                      key.coefficient.assign(kUnwrapKeyQinv);
    return fits ? rsaCompleteCrt(key) : VXR_BAD_DATA;
}
