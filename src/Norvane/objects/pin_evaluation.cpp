#include "Norvane/objects/pin_evaluation.h"

#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/pin_status.h"
#include "log/log.h"

VxResult nrv_evaluatePinRole(NrvContext& ctx, UserType userType, const PinAgeRules& age, ByteView pin,
                             PinPolicyStatus& flags, uint32_t* score) {
    LogScope log("nrv_rolesPP", __func__, {logHex("userType", userType)});
    NrvRole role = nrv_userTypeToRole(userType);
    if (role == NrvRole::None) role = NrvRole::User;

    flags = PinPolicyStatus::None;
    bool mustChange = false;
    VX_TRY(log, nrv_getMustChangePinRole(ctx, role, mustChange));
    if (mustChange) flags |= PinPolicyStatus::MustChange;

    PinPolicy policy;
    VX_TRY(log, nrv_getPinPolicy(ctx, role, policy));
    flags |= nrv_checkPP(policy, pin, score);

    if (age.maxAge > 0) {
        const uint32_t days = nrv_getPinAge(ctx, role);
        if (days >= age.maxAge) flags |= PinPolicyStatus::Expired;
        if (age.warnPeriod > 0 && age.warnPeriod <= age.maxAge && days < age.maxAge &&
            days >= age.maxAge - age.warnPeriod) {
            flags |= PinPolicyStatus::ExpiresSoon;
        }
    }
    log.add({logInt("*pqVal", score != nullptr ? *score : 0), logHex("*pqFlags", valueOf(flags))});
    return log.leave(VXR_OK);
}
