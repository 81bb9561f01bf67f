// RSA key pairs are made by Windows: by CNG, or else by CryptoAPI in a container that lasts for the one call.

#include "CRYPTO/cng.h"
#include "CRYPTO/crypto_obj.h"
#include "CRYPTO/providers.h"
#include "CRYPTO/random.h"
#include "CRYPTO/rsa.h"
#include "TOOL/base/big_endian.h"
#include "TOOL/base/byte_reader.h"

namespace {

// Windows makes nothing smaller.
constexpr uint32_t kMinRsaBits = 512;
constexpr uint32_t kRsaBitsStep = 64;
constexpr unsigned kCapiKeySizeShift = 16;

template <size_t N>
bool readPart(ByteReader& in, size_t size, Secret<N>& part) {
    return part.resize(size) && in.copyTo(part);
}

// Both providers export the parts in this order.
bool readParts(ByteReader& in, size_t modulusSize, size_t pSize, size_t qSize, RsaKey& key) {
    return readPart(in, modulusSize, key.modulus) && readPart(in, pSize, key.p) && readPart(in, qSize, key.q) &&
           readPart(in, pSize, key.dP) && readPart(in, qSize, key.dQ) && readPart(in, pSize, key.coefficient) &&
           readPart(in, modulusSize, key.privateExponent);
}

VxResult cngExportRsaKey(const CngKey& handle, RsaKey& key) {
    ULONG size = 0;
    Buffer blob;
    VX_TRY(CNG_RESULT(cng.exportKey(handle.get(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0)));
    VX_TRY(blob.resize(size));
    VX_TRY(CNG_RESULT(cng.exportKey(handle.get(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, blob.data(), size, &size, 0)));

    ByteReader in(blob);
    BCRYPT_RSAKEY_BLOB header{};
    ByteView exponent;
    if (!in.copyTo(mutableBytesOf(header)) || !in.bytes(header.cbPublicExp, exponent) ||
        !readParts(in, header.cbModulus, header.cbPrime1, header.cbPrime2, key)) {
        return VXR_FAILED;
    }
    key.bits = header.BitLength;
    key.publicExponent = beToU32(exponent);
    return rsaCompleteCrt(key);
}

VxResult cngGenerateRsaKey(uint32_t bits, RsaKey& key) {
    CngKey handle;
    VX_TRY(CNG_RESULT(cng.generateKeyPair(cng.rsa, handle.put(), bits, 0)));
    VX_TRY(CNG_RESULT(cng.finalizeKeyPair(handle.get(), 0)));
    return cngExportRsaKey(handle, key);
}

VxResult capiExportRsaKey(const CapiKey& handle, RsaKey& key) {
    DWORD size = 0;
    Buffer blob;
    VX_TRY(CAPI_RESULT(CryptExportKey(handle.get(), 0, PRIVATEKEYBLOB, 0, nullptr, &size)));
    VX_TRY(blob.resize(size));
    VX_TRY(CAPI_RESULT(CryptExportKey(handle.get(), 0, PRIVATEKEYBLOB, 0, blob.data(), &size)));

    ByteReader in(blob);
    RSAPUBKEY header{};
    if (!in.skip(sizeof(BLOBHEADER)) || !in.copyTo(mutableBytesOf(header))) return VXR_FAILED;
    key.bits = header.bitlen;
    key.publicExponent = header.pubexp;
    if (!readParts(in, key.modulusSize(), key.modulusSize() / 2, key.modulusSize() / 2, key)) return VXR_FAILED;
    for (RsaKey::Number* part : {&key.modulus, &key.privateExponent}) memReverse(*part);
    for (RsaKey::HalfNumber* part : {&key.p, &key.q, &key.dP, &key.dQ, &key.coefficient}) memReverse(*part);
    return VXR_OK;
}

void capiDeleteContainer(HCRYPTPROV provider, const RandomName& name) {
    CryptReleaseContext(provider, 0);
    static_cast<void>(
        CAPI_RESULT(CryptAcquireContextA(&provider, name.c_str(), nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET)));
}

VxResult capiGenerateRsaKey(uint32_t bits, RsaKey& key) {
    RandomName name;
    VX_TRY(rngMakeName(name));
    HCRYPTPROV provider = 0;
    VX_TRY(CAPI_RESULT(CryptAcquireContextA(&provider, name.c_str(), nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET)));
    const ScopeExit removeContainer([&] { capiDeleteContainer(provider, name); });

    CapiKey handle;
    VX_TRY(
        CAPI_RESULT(CryptGenKey(provider, AT_KEYEXCHANGE, bits << kCapiKeySizeShift | CRYPT_EXPORTABLE, handle.put())));
    return capiExportRsaKey(handle, key);
}

}  // namespace

VxResult rsaGenerateKey(RsaKey& key, uint32_t bits, uint32_t exponent) {
    if (bits < kMinRsaBits || bits > kMaxRsaBits || bits % kRsaBitsStep != 0) return VXR_BUFFER_TOO_SMALL;
    key = {};
    if (exponent != 0 && exponent != kRsaPublicExponent) return VXR_BAD_ARGUMENT;

    RsaKey made;
    VX_TRY(cngAvailable() && cng.rsa != nullptr ? cngGenerateRsaKey(bits, made) : capiGenerateRsaKey(bits, made));
    key = made;
    return VXR_OK;
}
