/*
 * Ties a domain, a point and a private key into one value and passes its parts to the host's curve
 * arithmetic.
 */
#include "CRYPTO/ecc_key.h"

#include "log/log.h"

VxResult nrv_eccKey_create(NrvEccKey& key, const NrvEccDomain& domain, ByteView point, ByteView privateKey) {
    // Built aside, so a failure leaves `key` unchanged. The domain is copied as views, so its
    // numbers must outlive the key.
    NrvEccKey made = {.domain = domain};
    VX_TRY(nrv_eccPoint_fromBytes(made.point, point));
    if (!made.privateKey.assign(privateKey)) return VXR_BAD_DATA;
    key = made;
    return VXR_OK;
}

VxResult nrv_eccKey_generateKey(const NrvEccDomain& domain, NrvEccKey& key) {
    LogScope log("nrv_ECC", __func__);
    VX_TRY(log, eccSwGenerateKeyPair(domain, key.point.encoded, key.privateKey));
    key.domain = domain;
    return log.leave(VXR_OK);
}

VxResult nrv_eccKey_sign(const NrvEccKey& key, ByteView hash, EcSignature& signature) {
    return eccSwSign(key.domain, key.point.encoded, key.privateKey, hash, signature);
}

VxResult nrv_eccKey_derive(const NrvEccKey& key, const NrvEccPoint& peer, EcNumber& secret) {
    return eccSwComputeECDH(key.domain, key.point.encoded, key.privateKey, peer.encoded, secret);
}

VxResult nrv_eccKey_verify(const NrvEccKey& key, ByteView hash, ByteView signature) {
    // The signature goes before the hash here. Both are byte views, so a swap would still compile.
    return eccSwVerify(key.domain, key.point.encoded, signature, hash);
}
