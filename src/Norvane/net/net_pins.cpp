#include "Norvane/net/net_pins.h"

#include "Norvane/net/card_methods.h"
#include "Norvane/net/pin_methods.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrvNetEngine";

// The administrator's key has a fixed number of tries, which the card does not report.
constexpr uint32_t kAdminMaxTries = 5;

// In the card's form of a policy, this value switches a rule off.
constexpr uint8_t kRuleOff = 0xFF;

using CardPolicy = ByteArray<14>;

PinPolicy defaultPolicy(NrvRole role) {
    const bool admin = role == NrvRole::Admin;
    return {.maxTry = 255,
            .minLen = static_cast<uint8_t>(admin ? 0 : 4),
            .maxLen = 255,
            .charset = 0x1F,
            .isAdjacentAllowed = 1,
            .isUnblock = static_cast<uint8_t>(admin ? 0 : 1)};
}

PinPolicy fromCard(const CardPolicy& card) {
    return {.maxTry = card[0],
            .minLen = card[1],
            .maxLen = card[2],
            .charset = card[3],
            .oneOfEachCharset = card[10],
            .mandatoryCharset = card[11],
            .complexity1 = card[4],
            .complexity2 = card[5],
            .isAdjacentAllowed = card[6],
            .maxSequence = card[12],
            .maxAdjacent = card[13],
            .historyNb = card[7],
            .isUnblock = card[8],
            .isSSO = card[9]};
}

uint8_t ruleToCard(uint8_t rule) {
    return rule == 0 ? kRuleOff : rule;
}

uint8_t ruleFromCard(uint8_t rule) {
    return rule == kRuleOff ? 0 : rule;
}

CardPolicy toCard(const PinPolicy& policy) {
    return {policy.maxTry,
            policy.minLen,
            policy.maxLen,
            policy.charset,
            ruleToCard(policy.complexity1),
            ruleToCard(policy.complexity2),
            policy.isAdjacentAllowed,
            policy.historyNb,
            policy.isUnblock,
            policy.isSSO,
            policy.oneOfEachCharset,
            policy.mandatoryCharset,
            ruleToCard(policy.maxSequence),
            ruleToCard(policy.maxAdjacent)};
}

// What the card said, as opposed to a failure on the way to it.
bool isCardsAnswer(VxResult result) {
    return result == VXR_NOT_FOUND || result == VXR_BAD_DATA;
}

}  // namespace

VxResult nrvnet_formatGetRolePINRetries(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& count) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("max", which == RetryCount::Maximum)});
    uint32_t found = 0;
    if (which == RetryCount::Maximum && role == NrvRole::Admin) {
        found = kAdminMaxTries;
    } else if (which == RetryCount::Maximum) {
        VX_TRY(log, nrvnet_getMaxTriesCount(ctx, role, found));
    } else {
        VX_TRY(log, nrvnet_getTriesCount(ctx, role, found));
    }
    count = found;
    log.add({logInt("outData", count)});
    return log.leave(VXR_OK);
}

VxResult nrvnet_getPinPolicy(NrvContext& ctx, NrvRole role, PinPolicy& policy) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    CardPolicy card = {};
    const VxResult result =
        nrvnet_getCardPropertyExact(ctx, NetProperty::PinPolicy, valueOf(role), card, NetCache::Use);
    if (result != VXR_OK && !isCardsAnswer(result)) return log.leave(result);

    PinPolicy read = result == VXR_OK ? fromCard(card) : defaultPolicy(role);
    read.complexity1 = ruleFromCard(read.complexity1);
    read.complexity2 = ruleFromCard(read.complexity2);
    read.maxSequence = ruleFromCard(read.maxSequence);
    read.maxAdjacent = ruleFromCard(read.maxAdjacent);
    if (read.isAdjacentAllowed == 0) read.maxAdjacent = 1;
    policy = read;
    return log.leave(VXR_OK);
}

VxResult nrvnet_setPinPolicy(NrvContext& ctx, NrvRole role, const PinPolicy& policy) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    // The card must have a policy for the role before it takes a new one.
    CardPolicy card = {};
    VX_TRY(log, nrvnet_getCardPropertyExact(ctx, NetProperty::PinPolicy, valueOf(role), card, NetCache::Use));
    card = toCard(policy);
    return log.leave(nrvnet_setCardProperty(ctx, NetProperty::PinPolicy, valueOf(role), card));
}

VxResult nrvnet_isPinInitialized(NrvContext& ctx, NrvRole role, bool& initialized) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    uint8_t mustChange[1] = {};
    const VxResult result =
        nrvnet_getCardPropertyExact(ctx, NetProperty::ChangePinFirst, valueOf(role), mustChange, NetCache::Use);
    if (result != VXR_OK && !isCardsAnswer(result)) return log.leave(result);
    initialized = result != VXR_OK || mustChange[0] == 0;
    return log.leave(VXR_OK);
}
