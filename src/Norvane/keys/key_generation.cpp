#include "Norvane/keys/key_generation.h"

#include <optional>

#include "CRYPTO/curves.h"
#include "Norvane/keys/key_blob.h"
#include "Norvane/link/perf.h"
#include "Norvane/link/public_components.h"
#include "Norvane/link/transmit.h"
#include "TOOL/base/clock.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr TlvTag kTagKeyTemplate = 0xB6;
constexpr TlvTag kTagPublicReference = 0x83;
constexpr TlvTag kTagPrivateReference = 0x84;
constexpr TlvTag kTagPublicParts = 0x7F49;
constexpr TlvTag kTagPrivateParts = 0x7F48;

constexpr uint8_t kGenerateInPlace = 0x02;

constexpr uint8_t kTagCurveOid = 0x06;
constexpr uint8_t kTagScalar = 0x90;
constexpr uint8_t kTagRsaModulus = 0x81;
constexpr uint8_t kTagRsaExponent = 0x82;

// The private parts of an RSA key blob, in their order there.
constexpr uint8_t kRsaPrivateTags[] = {0x92, 0x93, 0x94, 0x95, 0x96};
constexpr size_t kRsaExponentSize = 4;

constexpr uint32_t kGenerateEvent = 0x10000;
constexpr uint32_t kImportEvent = 0x10;

VxResult loadPart(NrvContext& ctx, KeyId keyId, KeyPart part, EcComponent tag, ByteView value) {
    return nrv_loadExponent(ctx, keyId, part, valueOf(tag), value);
}

ByteView domainPart(const NrvEccDomain& domain, EcComponent component) {
    switch (component) {
        case EcComponent::Prime: return domain.p;
        case EcComponent::A: return domain.a;
        case EcComponent::B: return domain.b;
        case EcComponent::Generator: return domain.generator;
        case EcComponent::Order: return domain.order;
        case EcComponent::Cofactor: return domain.cofactor;
        case EcComponent::Point: return {};
    }
    return {};
}

struct EcValue {
    ByteView point;
    ByteView scalar;
};

struct EcImport {
    NrvContext& ctx;
    KeyId keyId;
    const NrvEccDomain& domain;
    ByteView oid;  // without tag and length
    EcValue value;

    VxResult load(KeyPart part, EcComponent component) const {
        return loadPart(ctx, keyId, part, component, domainPart(domain, component));
    }
};

// The domain in both templates, each with its half of the value.
VxResult loadInOrder(const EcImport& in) {
    constexpr EcComponent kDomain[] = {EcComponent::Prime, EcComponent::A, EcComponent::B, EcComponent::Generator,
                                       EcComponent::Order};
    VX_TRY(nrv_loadExponent(in.ctx, in.keyId, KeyPart::Private, kTagCurveOid, in.oid));
    for (const EcComponent component : kDomain) VX_TRY(in.load(KeyPart::Private, component));
    VX_TRY(in.load(KeyPart::Private, EcComponent::Cofactor));
    if (!in.value.scalar.empty())
        VX_TRY(nrv_loadExponent(in.ctx, in.keyId, KeyPart::Private, kTagScalar, in.value.scalar));

    VX_TRY(nrv_loadExponent(in.ctx, in.keyId, KeyPart::Public, kTagCurveOid, in.oid));
    for (const EcComponent component : kDomain) VX_TRY(in.load(KeyPart::Public, component));
    if (!in.value.point.empty())
        VX_TRY(loadPart(in.ctx, in.keyId, KeyPart::Public, EcComponent::Point, in.value.point));
    return in.load(KeyPart::Public, EcComponent::Cofactor);
}

// The operating system of a CC+ card from release 4.1 on takes a key's domain only in this order, beginning with the
// part that the key already answers for.
VxResult loadForCplc41(const EcImport& in) {
    constexpr EcComponent kAsked[] = {EcComponent::Order, EcComponent::Generator, EcComponent::B, EcComponent::A,
                                      EcComponent::Prime};
    std::optional<EcComponent> known;
    for (const EcComponent component : kAsked) {
        Buffer ignored;
        if (nrv_getEccExponent(in.ctx, in.keyId, component, KeyTemplate::Signature, true, ignored) == VXR_OK) {
            known = component;
            break;
        }
    }
    VX_TRY(nrv_loadExponent(in.ctx, in.keyId, KeyPart::Private, kTagCurveOid, in.oid));
    VX_TRY(nrv_loadExponent(in.ctx, in.keyId, KeyPart::Public, kTagCurveOid, in.oid));
    if (known && known != EcComponent::Order) VX_TRY(in.load(KeyPart::Private, *known));
    constexpr EcComponent kRest[] = {EcComponent::Order, EcComponent::Prime, EcComponent::A, EcComponent::B,
                                     EcComponent::Generator};
    for (const EcComponent component : kRest) {
        if (component != known) VX_TRY(in.load(KeyPart::Private, component));
    }
    VX_TRY(in.load(KeyPart::Private, EcComponent::Cofactor));
    VX_TRY(in.load(KeyPart::Public, EcComponent::Cofactor));
    if (!in.value.point.empty())
        VX_TRY(loadPart(in.ctx, in.keyId, KeyPart::Public, EcComponent::Point, in.value.point));
    if (!in.value.scalar.empty())
        VX_TRY(nrv_loadExponent(in.ctx, in.keyId, KeyPart::Private, kTagScalar, in.value.scalar));
    return VXR_OK;
}

// Point and private value of a blob that suits the curve.
VxResult splitEcBlob(const NrvEccDomain& domain, ByteView blob, EcValue& value) {
    if (blob.empty()) return VXR_OK;
    const size_t coordinate = domain.fieldSize();
    if (blob.size() != ecBlobSize(coordinate)) return CKR_ARGUMENTS_BAD;
    value.point = blob.first(2 * coordinate + 1);
    value.scalar = blob.last(coordinate);
    return VXR_OK;
}

}  // namespace

VxResult nrv_loadExponent(NrvContext& ctx, KeyId keyId, KeyPart part, uint8_t tag, ByteView value) {
    const bool isPublic = part == KeyPart::Public;
    LogScope log(kModule, __func__, {logHex("keyId", keyId), logInt("isPublic", isPublic), logHex("tag", tag)});
    Apdu apdu = nrvCommand(ctx, Ins::PutData, 0x00, 0xFF);
    apdu.openTag(kTagKeyTemplate).addInnerTagByte(isPublic ? kTagPublicReference : kTagPrivateReference, keyId);
    apdu.openTag(isPublic ? kTagPublicParts : kTagPrivateParts).openInnerTag(tag, value);
    return log.leave(nrvApduSend(ctx, Sm::Required | Sm::Case3, apdu));
}

VxResult nrv_generateRSAKeyPair(NrvContext& ctx, KeyId keyId, uint16_t keySize, ByteView publicExponent) {
    LogScope log(kModule, __func__,
                 {logHex("keyId", keyId), logInt("keySize", keySize), logSecretBytes("pubExp", publicExponent)});
    const int64_t start = tickMs();
    Apdu apdu = nrvCommand(ctx, Ins::GenerateKeyPair, kGenerateInPlace, keyId);
    apdu.openTag(kTagPublicParts).openInnerTag(kTagRsaExponent, publicExponent);
    VX_TRY(log, nrvApduSend(ctx, Sm::Required | Sm::Case3, apdu));
    nrv_perfNotify(ctx, {.event = kGenerateEvent, .parameter = keySize, .start = start});
    return log.leave(VXR_OK);
}

VxResult nrv_generateECCKeyPair(NrvContext& ctx, KeyId keyId, uint16_t keySize) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId), logInt("keySize", keySize)});
    const int64_t start = tickMs();
    // The keys of a static profile have their domain from the start.
    const VxResult domain = nrv_importECCKeyPair(ctx, keyId, keySize, {});
    if (domain != VXR_OK && !ctx.facts.isStaticProfile) return log.leave(domain);
    Apdu apdu = nrvCommand(ctx, Ins::GenerateKeyPair, kGenerateInPlace, keyId);
    VX_TRY(log, nrvApduSend(ctx, Sm::Required | Sm::Case1, apdu));
    nrv_perfNotify(ctx, {.event = kGenerateEvent, .parameter = keySize, .start = start});
    return log.leave(VXR_OK);
}

VxResult nrv_importFullRSAKeyPair(NrvContext& ctx, KeyId keyId, ByteView blob) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId), logInt("blobLen", blob.size())});
    const size_t half = blob.size() > kRsaExponentSize ? rsaBlobHalf(blob.size()) : 0;
    if (half == 0 || blob.size() != rsaBlobSize(half)) return log.fail(CKR_ARGUMENTS_BAD, "Invalid key blob");
    const int64_t start = tickMs();
    for (size_t i = 0; i < std::size(kRsaPrivateTags); ++i) {
        VX_TRY(log, nrv_loadExponent(ctx, keyId, KeyPart::Private, kRsaPrivateTags[i], blob.subspan(i * half, half)));
    }
    // The private exponent, which follows, stays on the host.
    VX_TRY(log, nrv_loadExponent(ctx, keyId, KeyPart::Public, kTagRsaModulus, blob.subspan(7 * half, 2 * half)));
    VX_TRY(log, nrv_loadExponent(ctx, keyId, KeyPart::Public, kTagRsaExponent, blob.last(kRsaExponentSize)));
    nrv_perfNotify(ctx, {.event = kImportEvent, .parameter = static_cast<uint32_t>(16 * half), .start = start});
    return log.leave(VXR_OK);
}

VxResult nrv_importECCKeyPair(NrvContext& ctx, KeyId keyId, uint16_t keySize, ByteView blob) {
    LogScope log(kModule, __func__,
                 {logHex("keyId", keyId), logInt("keySize", keySize), logInt("blobLen", blob.size())});
    const NrvEccDomain* domain = nrv_eccCurve_byBits(keySize);
    ByteView oid;
    if (domain == nullptr || tlvFind(domain->oid, kTagCurveOid, oid) != VXR_OK) {
        return log.fail(CKR_ARGUMENTS_BAD, "No curve of this size");
    }
    EcImport in = {.ctx = ctx, .keyId = keyId, .domain = *domain, .oid = oid};
    VX_TRY(log, splitEcBlob(*domain, blob, in.value));
    const int64_t start = tickMs();
    VX_TRY(log, ctx.facts.isCplc41 ? loadForCplc41(in) : loadInOrder(in));
    nrv_perfNotify(ctx, {.event = kImportEvent, .start = start});
    return log.leave(VXR_OK);
}
