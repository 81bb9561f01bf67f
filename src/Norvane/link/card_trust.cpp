#include "Norvane/link/card_trust.h"

#include "CRYPTO/curves.h"
#include "Norvane/context.h"
#include "Norvane/link/public_components.h"
#include "generated/build_keys.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_mutualAuth";
constexpr const char* kPointSizeEntry = "pQSize";

struct TrustedKey {
    uint32_t curveBits;
    ByteView point;
};

constexpr TrustedKey kTrustedKeys[] = {
    {256, kTrustedCardKeyP256},
    {384, kTrustedCardKeyP384},
    {521, kTrustedCardKeyP521},
};

// In plain: no session can be had without this key.
VxResult readPoint(NrvContext& ctx, Buffer& point) {
    return nrv_getEccExponent(ctx, kCardAuthKeyId, EcComponent::Point, KeyTemplate::Authentication, false, point);
}

}  // namespace

VxResult nrv_getEccMAKeys(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    uint32_t pointSize = 0;
    if (vxCacheGetU32(ctx.publicCache, kPointSizeEntry, pointSize) != VXR_OK) {
        Buffer point;
        VX_TRY(log, readPoint(ctx, point));
        pointSize = static_cast<uint32_t>(point.size());
        vxCacheSetU32(ctx.publicCache, kPointSizeEntry, pointSize);
    }

    NrvCardFacts& facts = ctx.facts;
    facts.maType = MaType::Aes;
    for (const TrustedKey& key : kTrustedKeys) {
        if (key.point.size() != pointSize) continue;
        facts.curveBits = key.curveBits;
        facts.maType = facts.appVersion.isModernPlus() ? MaType::EccAes256 : MaType::EccAes128;
    }
    log.add({logInt("token->nrv.maType", facts.maType)});
    return log.leave(VXR_OK);
}

VxResult nrv_readCardAuthKey(NrvContext& ctx, Buffer& point) {
    const NrvEccDomain* domain = nrv_eccCurve_byBits(ctx.facts.curveBits);
    if (domain == nullptr) return VXR_GENERAL;
    VX_TRY(readPoint(ctx, point));
    const bool wellFormed = point.size() == ecPointSize(domain->fieldSize()) && point[0] == kUncompressedPoint;
    return wellFormed ? VXR_OK : VXR_BUFFER_TOO_SMALL;
}

bool nrv_isBuiltinTrustedKey(uint32_t curveBits, ByteView cardPoint) {
    return std::ranges::any_of(kTrustedKeys, [&](const TrustedKey& key) {
        return key.curveBits == curveBits && bytesEqual(key.point, cardPoint);
    });
}

VxResult nrv_isKeyTrusted(NrvContext& ctx, ByteView cardPoint) {
    LogScope log(kModule, __func__, {logInt("len", cardPoint.size())});
    ByteReader in(cardPoint);
    const std::optional<size_t> index = in.expect(kUncompressedPoint) ? sm_find_key(in.rest()) : std::nullopt;
    if (!index) return log.leave(VXR_NOT_TRUSTED);
    log.message("nrv_isKeyTrusted - found", {logInt("i", *index)});
    ctx.facts.keyTrusted = true;
    return log.leave(VXR_OK);
}
