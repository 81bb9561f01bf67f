#include "Norvane/pin/challenge.h"

#include "CRYPTO/cipher.h"
#include "Norvane/engine_calls.h"
#include "Norvane/link/applet.h"
#include "Norvane/link/transmit.h"
#include "Norvane/net/pin_methods.h"
#include "Norvane/pin/retries.h"
#include "log/log.h"

// The administrator's try counter lives here too: on a card that is both plus and CC+, asking for the remaining tries
// and verifying no response call each other. `depth` keeps that to one nested call, which reads the counters.

namespace {

constexpr const char* kModule = "nrv_pin";
constexpr int kMaxDepth = 2;

constexpr TlvTag kTryLimitTag = 0xDF3D;
constexpr TlvTag kTriesLeftTag = 0xDF3E;

VxResult verifyResponse(NrvContext& ctx, OptionalPin response, uint32_t& tries, int depth);
VxResult adminRetryCounter(NrvContext& ctx, RetryCount which, uint32_t& tries, int depth);

VxResult nrvmd_getChallenge(NrvContext& ctx, Challenge& challenge) {
    LogScope log("nrv_engine", __func__, {logInt("size", kChallengeSize)});
    VX_TRY(log, nrvEnsureAppletSelected(ctx, true));
    Apdu apdu = nrvCommand(ctx, Ins::GetChallenge, 0x00, 0x00, kChallengeSize);
    apdu.cla |= kClaProprietary;
    VX_TRY(log, nrvApduSend(ctx, Sm::Case2, apdu));
    if (apdu.answer().size() != kChallengeSize) return log.leave(VXR_BAD_DATA);
    (void)copyBytes(challenge, apdu.answer());
    return log.leave(VXR_OK);
}

CacheName adminCounterName(RetryCount which) {
    return cacheName("retryCount_2_%c_data", which == RetryCount::Maximum ? 'T' : 'F');
}

VxCache& adminCounterCache(NrvContext& ctx, RetryCount which) {
    return which == RetryCount::Maximum || ctx.facts.retryCountCached ? ctx.publicCache : ctx.privateCache;
}

// The card's two counters of the administrator's key.
VxResult readAdminCounters(NrvContext& ctx, RetryCount which, uint32_t& tries) {
    Apdu apdu = nrvCommand(ctx, Ins::GetData, 0xDF, 0xA5, kLeMax);
    VX_TRY(nrvApduSend(ctx, Sm::Case2, apdu));
    ByteView value;
    const VxResult found = tlvFind(apdu.answer(), which == RetryCount::Maximum ? kTryLimitTag : kTriesLeftTag, value);
    if (found == VXR_NOT_FOUND && ctx.facts.isCCplus) {
        tries = kUnknownTries;
        return VXR_OK;
    }
    if (found != VXR_OK || value.size() != 1) return VXR_BAD_DATA;
    tries = value[0];
    return VXR_OK;
}

VxResult adminRetryCounter(NrvContext& ctx, RetryCount which, uint32_t& tries, int depth) {
    LogScope log(kModule, "nrv_getAdminRetryCounterPlusCard", {logInt("max", which == RetryCount::Maximum)});
    const CacheName name = adminCounterName(which);
    VxCache& cache = adminCounterCache(ctx, which);
    uint32_t cached = 0;
    const VxResult hit = vxCacheGetU32(cache, name, cached);
    if (hit == VXR_OK) {
        tries = cached;
        log.add({logInt("*retryCount", cached)});
        return log.leave(VXR_OK);
    }
    if (hit != VXR_NOT_FOUND) (void)vxCacheClear(cache, name);

    uint32_t count = kUnknownTries;
    if (which == RetryCount::Remaining && ctx.facts.isCCplus && depth == 0) {
        VX_TRY(log, verifyResponse(ctx, std::nullopt, count, depth + 1));
    } else {
        VX_TRY(log, readAdminCounters(ctx, which, count));
    }
    if (count != kUnknownTries) (void)vxCacheSetU32(cache, name, count);
    tries = count;
    log.add({logInt("*retryCount", count)});
    return log.leave(VXR_OK);
}

struct Outcome {
    VxResult result;
    bool triesKnown = false;
    uint32_t tries = kUnknownTries;
};

Outcome interpret(NrvContext& ctx, Sw sw, bool withResponse, int depth) {
    const VxResult refused = withResponse ? CKR_PIN_INCORRECT : VXR_OK;
    // A plus card says only that the response was wrong; the count comes from its counters.
    if (sw == Sw::AuthenticationFailed && ctx.facts.isPlusCard && depth < kMaxDepth) {
        uint32_t left = kUnknownTries;
        if (adminRetryCounter(ctx, RetryCount::Remaining, left, depth + 1) == VXR_OK && left <= 0x0F) {
            sw = static_cast<Sw>(valueOf(Sw::NoTriesLeft) + left);
        }
    }
    if (sw == Sw::AuthenticationFailed) return {refused, true, kUnknownTries};
    if (sw == Sw::SecurityNotSatisfied || sw == Sw::ConditionsNotSatisfied) return {CKR_PIN_INCORRECT};
    if (sw == Sw::AuthenticationBlocked || sw == Sw::ReferenceDataUnusable) {
        logMessage("SET retry count to zero");
        return {VXR_PIN_BLOCKED, true, 0};
    }
    if (sw == Sw::Ok) {
        uint32_t max = kUnknownTries;
        // The maximum is read from the counters, which asks for no response again.
        if (ctx.facts.isCCplus && !withResponse &&
            adminRetryCounter(ctx, RetryCount::Maximum, max, depth + 1) == VXR_OK) {
            return {VXR_OK, true, max};
        }
        return {VXR_OK};
    }
    if (swCountsTries(sw)) {
        logMessage("SET retry count", {logInt("LOBYTE(retryC)", swTriesLeft(sw))});
        return {refused, true, swTriesLeft(sw)};
    }
    return {apduStatusToError(sw)};
}

VxResult verifyResponse(NrvContext& ctx, OptionalPin response, uint32_t& tries, int depth) {
    LogScope log(kModule, "nrv_VerifyResponseGetRetry", {logSecretBytes("response", bytesOfPin(response))});
    VX_TRY(log, nrv_checkAdminAvailable(ctx, CKR_PIN_INCORRECT));
    if (response && response->size() != kResponseSize) return log.leave(CKR_ARGUMENTS_BAD);

    Apdu apdu = nrvCommand(ctx, Ins::ExternalAuthenticate, 0x00, kAdminKeyRef);
    Sm mode = Sm::Case1 | Sm::NoRepair;
    if (response) {
        apdu.add(*response);
        mode = Sm::Case3 | Sm::NoRepair;
    }
    VX_TRY(log, nrvApduTransmit(ctx, mode, apdu));
    // A response whose answer was lost on the way is neither right nor wrong, and its challenge is spent.
    if (response && nrvAnsweredInPlain(ctx, apdu)) {
        nrv_dropAdminRetryCount(ctx);
        return log.leave(VXR_ANSWER_LOST);
    }
    Sw sw = apdu.sw;
    // Eight zero bytes never log the administrator in, whatever the card thinks of them.
    if (response && allBytesAre(*response, 0)) sw = Sw::SecurityNotSatisfied;
    // A response spends a try, or restores them all.
    if (response) nrv_dropAdminRetryCount(ctx);

    const Outcome outcome = interpret(ctx, sw, response.has_value(), depth);
    if (outcome.triesKnown) tries = outcome.tries;
    // The map that Windows was shown may now reach the card; the login stands whatever becomes of that.
    if (outcome.result == VXR_OK && response) (void)ctx.engine->flushContainerMap(ctx);
    return log.leave(outcome.result);
}

}  // namespace

VxResult nrv_getChallenge(NrvContext& ctx, Challenge& challenge) {
    return ctx.facts.isNet ? nrvnet_getChallengeEx(ctx, challenge) : nrvmd_getChallenge(ctx, challenge);
}

VxResult nrv_des3EncryptBlock(ByteView key, const Challenge& block, Response& response) {
    if (key.size() != kDes2KeySize && key.size() != kDes3KeySize) return VXR_BAD_ARGUMENT;
    auto out = Response::zeros();
    VX_TRY(des3EcbEncrypt(key, block, out.bytes()));
    response = out;
    return VXR_OK;
}

VxResult nrv_VerifyPinChR(NrvContext& ctx, NrvRole role, ByteView key) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("key", key)});
    if (key.size() != kAdminKeySize) return log.fail(CKR_ARGUMENTS_BAD, "Invalid pin len; expected 24 bytes");
    Challenge challenge = {};
    VX_TRY(log, nrv_getChallenge(ctx, challenge));
    Response response;
    const VxResult enciphered = nrv_des3EncryptBlock(key, challenge, response);
    memWipe(challenge.data(), challenge.size());
    VX_TRY(log, enciphered);
    if (ctx.facts.isNet) return log.leave(nrvnet_verifyResponse(ctx, role, response.view()));
    return log.leave(nrv_VerifyResponse(ctx, response.view()));
}

VxResult nrvnet_verifyResponse(NrvContext& ctx, NrvRole role, ByteView response) {
    bool refused = false;
    const VxResult result = nrvnet_authenticateEx(ctx, NetAuthMode::Pin, role, response, nullptr, &refused);
    return result != VXR_OK && refused ? nrv_explainRefusal(ctx, role, result) : result;
}

VxResult nrv_checkAdminAvailable(const NrvContext& ctx, VxResult refusal) {
    if (ctx.facts.sis != SisState::PukUnblocks) return VXR_OK;
    logMessage("SIS profile with PUK, function blocked");
    return refusal;
}

VxResult nrv_VerifyResponse(NrvContext& ctx, ByteView response) {
    uint32_t tries = kUnknownTries;
    return verifyResponse(ctx, response, tries, 0);
}

VxResult nrv_VerifyResponseGetRetry(NrvContext& ctx, OptionalPin response, uint32_t& tries) {
    return verifyResponse(ctx, response, tries, 0);
}

VxResult nrv_getAdminRetryCounterPlusCard(NrvContext& ctx, RetryCount which, uint32_t& tries) {
    return adminRetryCounter(ctx, which, tries, 0);
}
