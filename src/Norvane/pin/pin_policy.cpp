#include "Norvane/pin/pin_policy.h"

#include "Norvane/fs/read.h"
#include "Norvane/link/transmit.h"
#include "Norvane/net/net_pins.h"
#include "Norvane/pin/pin_files.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_pin";

constexpr std::array<const char*, 12> kPpErrorNames = {
    "PPERR_OK",
    "PPERR_MIN_LEN",
    "PPERR_MAX_LEN",
    "PPERR_CHARSET_INVALID",
    "PPERR_MISSING_MANDATORY",
    "PPERR_COMPLEXITY1",
    "PPERR_COMPLEXITY2",
    "PPERR_ADJACENT",
    "PPERR_PIN_HISTORY",
    "PPERR_MAX_SEQUENCE",
    "PPERR_NUMBER_OF_ADJACENT",
    "PPERR_PIN_TRY_LIMIT",
};

// Single sign-on needs an applet that can keep to it.
bool appletHonoursSso(const NrvCardFacts& facts) {
    return facts.isPlusCard && !facts.isMobile && facts.appVersion.atLeast(4, 3);
}

}  // namespace

VxResult nrv_getPinPolicyAll(NrvContext& ctx, AllPinPolicies& all) {
    LogScope log(kModule, __func__);
    Buffer file;
    VX_TRY(log, nrv_readFile(ctx, kFilePinPolicy, file));
    return log.leave(decodePinPolicyFile(file.view(), all) ? VXR_OK : VXR_BUFFER_TOO_SMALL);
}

VxResult nrv_setPinPolicyAll(NrvContext& ctx, const AllPinPolicies& all) {
    LogScope log(kModule, __func__);
    // The card's file must be what we are about to write over.
    AllPinPolicies stored;
    VX_TRY(log, nrv_getPinPolicyAll(ctx, stored));
    VX_TRY(log, nrv_rewritePinFile(ctx, kFilePinPolicy, encodePinPolicyFile(all)));
    nrv_dropCached(ctx, "nrvPinPolicyAll");
    return log.leave(VXR_OK);
}

VxResult nrv_getPinPolicy(NrvContext& ctx, NrvRole role, PinPolicy& policy) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    if (ctx.facts.isNet) return log.leave(nrvnet_getPinPolicy(ctx, role, policy));
    AllPinPolicies all;
    VX_TRY(log, nrv_getPinPolicyAll(ctx, all));
    PinPolicy read = all[nrv_roleToIndex(role)];
    if (!appletHonoursSso(ctx.facts)) read.isSSO = 0;
    policy = read;
    return log.leave(VXR_OK);
}

VxResult nrv_setPinPolicy(NrvContext& ctx, NrvRole role, const PinPolicy& policy) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    if (ctx.facts.isNet) return log.leave(nrvnet_setPinPolicy(ctx, role, policy));
    AllPinPolicies all;
    VX_TRY(log, nrv_getPinPolicyAll(ctx, all));
    all[nrv_roleToIndex(role)] = policy;
    return log.leave(nrv_setPinPolicyAll(ctx, all));
}

VxResult nrv_getPPErrors(NrvContext& ctx, PpError& error) {
    LogScope log(kModule, __func__);
    Apdu apdu = nrvCommand(ctx, Ins::GetData, 0xDF, 0x40, kLeMax);
    VX_TRY(log, nrvApduSend(ctx, Sm::Case2, apdu));
    ByteView value;
    if (tlvFind(apdu.answer(), 0xDF40, value) != VXR_OK || value.size() != 1) return log.leave(VXR_BAD_DATA);
    const uint8_t code = value[0];
    log.message("PP ERROR",
                {logString("name", code < kPpErrorNames.size() ? kPpErrorNames[code] : "PP ERROR: UNKNOWN")});
    log.add({logInt("*ppErrors", code)});
    error = static_cast<PpError>(code);
    return log.leave(VXR_OK);
}
