/*
 * Gets one public component of a card key, such as its point or a domain parameter.
 * nrv_getEccExponent first tries knownComponent, which serves the domain parameters of keys 2 and
 * 3 from the curve table. Whatever that leaves open goes to readComponent, which sends one command
 * to the card and unpacks the nested answer. Both paths fill a local buffer that reaches the
 * caller only on success.
 */
#include "Norvane/link/public_components.h"

#include <optional>

#include "CRYPTO/curves.h"
#include "Norvane/link/transmit.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr TlvTag kTagKeyReference = 0x83;
constexpr TlvTag kTagPublicKey = 0x7F49;

// The card key of the mutual authentication, and its companion. Their curve is the one in the card facts.
constexpr uint8_t kFirstDomainKeyId = 2;
constexpr uint8_t kLastDomainKeyId = 3;

// The domain parameters are the same on every card, so they are known without asking.
std::optional<ByteView> knownComponent(const NrvContext& ctx, uint8_t keyId, EcComponent component) {
    if (keyId < kFirstDomainKeyId || keyId > kLastDomainKeyId) return std::nullopt;
    const NrvEccDomain* domain = nrv_eccCurve_byBits(ctx.facts.curveBits);
    // A curve size that the table does not have is no error here: the card is asked instead.
    if (domain == nullptr) return std::nullopt;
    switch (component) {
        case EcComponent::Prime: return domain->p;
        case EcComponent::A: return domain->a;
        case EcComponent::B: return domain->b;
        case EcComponent::Generator: return domain->generator;
        case EcComponent::Order: return domain->order;
        case EcComponent::Cofactor: return domain->cofactor;
        // The point differs from key to key, so even keys 2 and 3 need the card for it.
        case EcComponent::Point: return std::nullopt;
    }
    return std::nullopt;
}

VxResult readComponent(NrvContext& ctx, uint8_t keyId, EcComponent component, KeyTemplate usage, bool withSM,
                       Buffer& value) {
    Apdu apdu = nrvCommand(ctx, Ins::GetDataOdd, 0x00, 0xFF, kLeMax);
    // The request names the key under its usage and then the part wanted. The point of
    // authentication key 2 is 83 with value 02 inside A4, then an empty 86 inside 7F49.
    apdu.openTag(static_cast<TlvTag>(usage)).addInnerTagByte(kTagKeyReference, keyId);
    apdu.openTag(kTagPublicKey).openInnerTag(static_cast<TlvTag>(component));
    // Case3 protects the command's data but adds no Le object, although the command itself asks
    // for kLeMax.
    VX_TRY(nrvApduSend(ctx, withSM ? Sm::Required | Sm::Case3 : Sm::Plain, apdu));
    ByteView publicKey;
    ByteView part;
    VX_TRY(tlvFind(apdu.answer(), kTagPublicKey, publicKey));
    VX_TRY(tlvFind(publicKey, static_cast<TlvTag>(component), part));
    return value.assign(part);
}

}  // namespace

VxResult nrv_getEccExponent(NrvContext& ctx, uint8_t keyId, EcComponent component, KeyTemplate usage, bool withSM,
                            Buffer& value) {
    LogScope log(
        kModule, __func__,
        {logHex("keyId", keyId), logHex("tag", component), logHex("usageTag", usage), logInt("withSM", withSM)});
    Buffer found;
    // A known component causes no exchange, so `withSM` has no effect on it and an open session
    // stays open even when it is false.
    if (const std::optional<ByteView> known = knownComponent(ctx, keyId, component)) {
        VX_TRY(log, found.assign(*known));
    } else {
        VX_TRY(log, readComponent(ctx, keyId, component, usage, withSM, found));
    }
    log.add({logBytes("value", found.view())});
    value = std::move(found);
    return log.leave(VXR_OK);
}
