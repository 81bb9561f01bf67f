#include "Norvane/objects/token_flags.h"

#include "Norvane/card/card_props.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/feature_retries.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_status.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_engine";

constexpr uint32_t kFewTries = 3;

struct FlagQuery {
    NrvContext& ctx;
    bool& value;

    // A query that fails leaves the value as it was.
    template <typename Answer>
    void set(VxResult result, Answer answer) {
        if (result == VXR_OK) value = answer;
    }
};

VxResult userTries(NrvContext& ctx, uint32_t& tries) {
    return nrv_refreshUserPinRetries(ctx, tries);
}

VxResult adminTries(NrvContext& ctx, uint32_t& tries) {
    return nrv_formatGetPINRetries(ctx, true, RetryCount::Remaining, tries);
}

// A CC card that is not CC+ keeps its administrator's count to itself.
bool hidesAdminTries(const NrvCardFacts& facts) {
    return facts.isCC && !facts.isCCplus;
}

VxResult usesProtectedPath(NrvContext& ctx, bool& protectedPath) {
    return nrv_isRoleUsingProtectedAuthenticationPath(ctx, NrvRole::User, false, protectedPath);
}

void userPinInitialized(FlagQuery& query) {
    NrvContext& ctx = query.ctx;
    query.value = true;
    if (!ctx.facts.isCC) return;
    bool mustChange = false;
    uint32_t tries = 0;
    if (nrv_getMustChangePinRole(ctx, NrvRole::User, mustChange) != VXR_OK || !mustChange) return;
    if (userTries(ctx, tries) == VXR_OK && tries == 0) query.value = false;
}

void userPinToBeChanged(FlagQuery& query) {
    NrvContext& ctx = query.ctx;
    if (ctx.facts.isPlusCard) {
        bool mustChange = false;
        query.set(nrv_getMustChangePinRole(ctx, NrvRole::User, mustChange), mustChange);
        return;
    }
    bool protectedPath = false;
    if (usesProtectedPath(ctx, protectedPath) != VXR_OK) return;
    if (protectedPath) {
        query.value = false;
        return;
    }
    bool initialized = false;
    query.set(nrv_isPinInitialized(ctx, NrvRole::User, initialized), !initialized);
}

template <typename Test>
void byTries(FlagQuery& query, VxResult (*tries)(NrvContext&, uint32_t&), Test test) {
    uint32_t count = 0;
    query.set(tries(query.ctx, count), test(count));
}

}  // namespace

VxResult nrv_refreshUserPinRetries(NrvContext& ctx, uint32_t& count) {
    LogScope log(kModule, __func__);
    VX_TRY(log, nrv_formatGetPINRetries(ctx, false, RetryCount::Remaining, count));
    nrv_dropPinInfoData(ctx, NrvRole::User);
    return log.leave(nrv_formatGetPINRetries(ctx, false, RetryCount::Remaining, count));
}

void nrv_getTokenFlag(NrvContext& ctx, TokenFlag flag, bool& value) {
    LogScope log(kModule, __func__, {logHex("flag", valueOf(flag))});
    FlagQuery query{ctx, value};
    const NrvCardFacts& facts = ctx.facts;
    switch (flag) {
        case TokenFlag::Rng: value = !facts.isNet; break;
        case TokenFlag::WriteProtected:
            if (facts.isNet) {
                value = false;
            } else {
                uint8_t readOnly = 0;
                query.set(nrv_getCardProperty(ctx, readOnly), readOnly != 0);
            }
            break;
        case TokenFlag::LoginRequired:
        case TokenFlag::TokenInitialized: value = true; break;
        case TokenFlag::UserPinInitialized: userPinInitialized(query); break;
        case TokenFlag::ProtectedAuthenticationPath: {
            bool protectedPath = false;
            query.set(usesProtectedPath(ctx, protectedPath), protectedPath);
            break;
        }
        case TokenFlag::UserPinCountLow: byTries(query, userTries, [](uint32_t n) { return n < kFewTries; }); break;
        case TokenFlag::UserPinFinalTry: byTries(query, userTries, [](uint32_t n) { return n == 1; }); break;
        case TokenFlag::UserPinLocked: byTries(query, userTries, [](uint32_t n) { return n == 0; }); break;
        case TokenFlag::UserPinToBeChanged: userPinToBeChanged(query); break;
        case TokenFlag::SoPinCountLow:
        case TokenFlag::SoPinFinalTry:
        case TokenFlag::SoPinLocked:
            if (hidesAdminTries(facts)) {
                value = false;
            } else if (flag == TokenFlag::SoPinCountLow) {
                byTries(query, adminTries, [](uint32_t n) { return n < kFewTries; });
            } else if (flag == TokenFlag::SoPinFinalTry) {
                byTries(query, adminTries, [](uint32_t n) { return n == 1; });
            } else {
                byTries(query, adminTries, [](uint32_t n) { return n == 0; });
            }
            break;
    }
    log.add({logInt("*value", value)});
    log.leave(VXR_OK);
}
