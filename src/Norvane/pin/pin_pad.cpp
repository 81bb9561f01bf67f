#include "Norvane/pin/pin_pad.h"

#include "TOOL/base/win32.h"

#include "CRYPTO/random.h"
#include "Norvane/link/applet.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/link/transmit.h"
#include "Norvane/pin/pin_pad_structures.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/role_state.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/errors.h"
#include "apdu/exchange.h"
#include "apdu/reader_cache.h"
#include "apdu/reader_features.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_special";

constexpr uint8_t kMinimumPin = 4;
constexpr uint8_t kMaximumPin = 16;
constexpr uint8_t kNetMaximumPin = 8;

constexpr uint8_t kVerifyForSession = 0xF9;
constexpr uint8_t kVerifyOnPlus = 0xFA;
constexpr uint8_t kSessionVerifyP1 = 0xFC;

// Readers whose firmware takes the PIN block to be as long as the longest PIN.
constexpr std::string_view kWideBlockFirmware = "HalShieldM4-V";

constexpr uint8_t kPpduFeatureP1 = 0x01;
constexpr size_t kPadAnswerLimit = 256;
constexpr std::string_view kNetService = "MSCM";

enum class PadFeature : uint8_t { Verify = 0x06, Modify = 0x07 };

bool readConfig(NrvContext& ctx, ReaderConfig& cfg) {
    return getReaderConfigOnly(ctx, cfg) == VXR_OK;
}

PinPadTarget targetOf(const NrvContext& ctx, const ReaderConfig& cfg) {
    return {.isNet = ctx.facts.isNet,
            .isPlus = !ctx.facts.isNet && ctx.facts.isPlusCard,
            .blocksToMaximum = cfg.firmwareID.view().starts_with(kWideBlockFirmware)};
}

// The reader's own limits narrow the card's.
PinPadSizes readerSizes(const ReaderConfig& cfg, uint8_t minimum, uint8_t maximum) {
    if (cfg.bMinPINSize != 0) minimum = std::max(minimum, cfg.bMinPINSize);
    if (cfg.bMaxPINSize != 0) maximum = std::min(maximum, cfg.bMaxPINSize);
    return {.minimum = minimum, .maximum = maximum};
}

VxResult selectNetService(NrvContext& ctx) {
    Apdu apdu(kClaIso, Ins::Select, 0x04, 0x00, kLeMax);
    apdu.add(asBytes(kNetService));
    return nrvApduSend(ctx, Sm::Plain, apdu);
}

// The answer of the pad is the card's status word, or the pad's own.
VxResult statusOfAnswer(ByteView answer, Sw& sw) {
    if (answer.size() < 2) return CKR_DEVICE_ERROR;
    sw = makeSw(answer[0], answer[1]);
    return VXR_OK;
}

VxResult sendByPpdu(NrvContext& ctx, PadFeature feature, ByteView structure, Sw& sw) {
    Apdu apdu(kClaReader, Ins::Envelope, kPpduFeatureP1, valueOf(feature), kLeMax);
    apdu.add(structure);
    VX_TRY(apduExchange(ctx, apdu));
    if (apdu.sw != Sw::Ok) return ppadStatusToError(apdu.sw, ctx.facts.isPlusCard);
    return statusOfAnswer(apdu.answer(), sw);
}

VxResult sendByControl(NrvContext& ctx, uint32_t code, ByteView structure, Sw& sw) {
    Secret<kPadAnswerLimit> answer = Secret<kPadAnswerLimit>::zeros();
    size_t received = 0;
    VxResult result = ctx.driver->control(ctx.slot, code, structure, answer.bytes(), received);
    if (result == VXR_COMM_ERROR && static_cast<LONG>(getThreadLastError()) == SCARD_W_RESET_CARD) {
        logMessage("SCARD_W_RESET_CARD received. Reconnecting");
        VX_TRY(nrv_resetSlot(ctx));
        // The reset card answers its default applet, which would refuse the command that the pad builds.
        VX_TRY(ctx.facts.isNet ? selectNetService(ctx) : nrv_selectApplet(ctx, true));
        result = ctx.driver->control(ctx.slot, code, structure, answer.bytes(), received);
    }
    VX_TRY(result);
    return statusOfAnswer(answer.bytes().first(std::min(received, answer.size())), sw);
}

// One structure to the pad, by pseudo-APDU or by control code as the reader takes them. A driver that gave up
// waiting for the holder is no failed reader, which would be asked again and have the holder asked again.
VxResult sendToPad(NrvContext& ctx, const ReaderConfig& cfg, PadFeature feature, ByteView structure, Sw& sw) {
    const uint32_t code = feature == PadFeature::Verify ? cfg.verifyPIN_CMD : cfg.modifyPIN_CMD;
    const VxResult result =
        cfg.ppduMode ? sendByPpdu(ctx, feature, structure, sw) : sendByControl(ctx, code, structure, sw);
    if (result == VXR_FAILED && getThreadLastError() == ERROR_SEM_TIMEOUT) return CKR_DEVICE_REMOVED;
    return result;
}

uint8_t verifyP1(const NrvContext& ctx, uint8_t p1) {
    if (ctx.facts.isNet) return p1;
    if (!ctx.facts.isPlusCard) return p1 == kVerifyForSession ? kSessionVerifyP1 : p1;
    return p1 == 0 ? kVerifyOnPlus : p1;
}

// A reader that takes fewer digits than asked for says 6B80; it is asked once more with the fallback maximum.
bool askAgainShorter(const NrvContext& ctx, Sw sw, PinPadSizes& sizes) {
    if (ctx.facts.isNet || sw != Sw::PinPadBadParameter || sizes.maximum <= kPinPadFallbackMaximum) return false;
    sizes.maximum = kPinPadFallbackMaximum;
    return true;
}

VxResult modifySizes(NrvContext& ctx, NrvRole role, const ReaderConfig& cfg, PinPadSizes& sizes) {
    PinPolicy policy;
    VX_TRY(nrv_getPinPolicy(ctx, role, policy));
    sizes = readerSizes(cfg, policy.minLen, policy.maxLen);
    return VXR_OK;
}

}  // namespace

// A card under secure messaging for every command refuses the plain commands that the pad builds, so its PINs are
// typed on screen and travel wrapped.
bool nrv_ppadCanVerify(NrvContext& ctx) {
    ReaderConfig cfg;
    return !ctx.facts.isFullSM && readConfig(ctx, cfg) && cfg.verifyPIN_CMD != 0;
}

bool nrv_ppadCanModify(NrvContext& ctx) {
    ReaderConfig cfg;
    return !ctx.facts.isFullSM && readConfig(ctx, cfg) && cfg.verifyPIN_CMD != 0 && cfg.modifyPIN_CMD != 0;
}

VxResult nrv_ppadStatusToError(const NrvContext& ctx, Sw sw) {
    if (sw == Sw::Ok) return VXR_OK;
    // No PIN was given in time.
    if (sw == Sw::ExecutionError) return CKR_PIN_INVALID;
    return ppadStatusToError(sw, ctx.facts.isPlusCard);
}

VxResult nrv_ppadVerify_int(NrvContext& ctx, NrvRole role, uint8_t p1) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logHex("P1", p1)});
    ReaderConfig cfg;
    if (!readConfig(ctx, cfg) || cfg.verifyPIN_CMD == 0) return log.leave(CKR_FUNCTION_FAILED);
    if (ctx.facts.isNet) VX_TRY(log, selectNetService(ctx));

    const PinPadTarget target = targetOf(ctx, cfg);
    PinPadSizes sizes = readerSizes(cfg, kMinimumPin, ctx.facts.isNet ? kNetMaximumPin : kMaximumPin);
    const uint8_t reference =
        ctx.facts.isNet ? static_cast<uint8_t>(nrv_roleToPinId(role)) : nrv_roleToPinRef(ctx, role);
    Sw sw = Sw::None;
    do {
        if (!ctx.facts.isNet) nrv_setSMActive(ctx, false);
        PinPadStructure structure;
        VX_TRY(log, ppadBuildVerify(target, verifyP1(ctx, p1), reference, sizes, structure));
        VX_TRY(log, sendToPad(ctx, cfg, PadFeature::Verify, structure.view(), sw));
    } while (askAgainShorter(ctx, sw, sizes));

    log.add({logHex("status", valueOf(sw))});
    VX_TRY(log, nrv_ppadStatusToError(ctx, sw));
    if (!nrv_isValidRole(role)) return log.leave(CKR_GENERAL_ERROR);
    nrv_markLoggedIn(ctx, role, true);
    return log.leave(VXR_OK);
}

VxResult nrv_ppadVerify(NrvContext& ctx, NrvRole role) {
    return nrv_ppadVerify_int(ctx, role, 0x00);
}

VxResult nrv_ppadModify(NrvContext& ctx, NrvRole role, bool forUnblock, bool onlyNewPin) {
    LogScope log(
        kModule, __func__,
        {logHex("role", valueOf(role)), logInt("bForUnblock", forUnblock), logInt("bRequestOnlyNewPin", onlyNewPin)});
    if (onlyNewPin && !forUnblock) return log.leave(CKR_ARGUMENTS_BAD);
    ReaderConfig cfg;
    if (!readConfig(ctx, cfg) || cfg.verifyPIN_CMD == 0 || cfg.modifyPIN_CMD == 0) {
        return log.leave(CKR_FUNCTION_FAILED);
    }
    if (ctx.facts.isNet) return log.leave(CKR_ARGUMENTS_BAD);
    if (!nrv_isValidRole(role)) return log.leave(CKR_GENERAL_ERROR);

    PinPadSizes sizes;
    VX_TRY(log, modifySizes(ctx, role, cfg, sizes));
    const PinPadTarget target = targetOf(ctx, cfg);
    Sw sw = Sw::None;
    do {
        nrv_setSMActive(ctx, false);
        PinPadStructure structure;
        VX_TRY(log, ppadBuildModify(target, forUnblock, onlyNewPin, nrv_roleToPinRef(ctx, role), sizes, structure));
        VX_TRY(log, sendToPad(ctx, cfg, PadFeature::Modify, structure.view(), sw));
    } while (askAgainShorter(ctx, sw, sizes));

    log.add({logHex("status", valueOf(sw))});
    VX_TRY(log, nrv_ppadStatusToError(ctx, sw));
    nrv_markLoggedIn(ctx, role, true);
    nrv_setPinValidityStartTimeNOW(ctx, role);
    return log.leave(VXR_OK);
}

VxResult nrv_ppadVerifyMS_step(NrvContext& ctx, NrvRole role, SessionStep step, const SessionRandom& random,
                               SessionPin* value) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logHex("step", valueOf(step))});
    const bool collect = step == SessionStep::Collect;
    Apdu apdu = nrvCommand(ctx, Ins::VerifyOdd, valueOf(step), nrv_roleToPinRef(ctx, role),
                           collect ? static_cast<int32_t>(kMsSessionSize) : kLeNone);
    apdu.add(random);
    VX_TRY(log, nrvApduTransmit(ctx, collect ? Sm::Case4 : Sm::Case3, apdu));
    if (apdu.sw == Sw::ReferenceDataUnusable) return log.leave(CKR_PIN_LOCKED);
    VX_TRY(log, apduStatusToError(apdu.sw));
    if (!collect) return log.leave(VXR_OK);
    if (apdu.answer().size() != kMsSessionSize) return log.leave(CKR_DEVICE_ERROR);
    if (value && !value->assign(apdu.answer())) return log.leave(VXR_BUFFER_TOO_SMALL);
    return log.leave(VXR_OK);
}

bool nrv_isPadSessionMark(ByteView value, NrvRole role) {
    if (value.size() != kPadSessionMarkSize || value.back() != valueOf(role)) return false;
    return std::ranges::all_of(value.first(kPadSessionMarkSize - 1), [](uint8_t b) { return b == 0xFF; });
}

VxResult nrv_ppadVerifyMS(NrvContext& ctx, NrvRole role, size_t room, SessionPin& value) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    const bool simulated = ctx.facts.isNet || (propIsOn("SimulateSessionPin") && role != NrvRole::User);
    if (simulated) {
        if (room < kPadSessionMarkSize) return log.leave(VXR_GENERAL);
        VX_TRY(log, nrv_ppadVerify(ctx, role));
        SessionPin mark;
        const uint8_t roleByte = valueOf(role);
        if (!mark.resize(kPadSessionMarkSize - 1) || !mark.append({&roleByte, 1})) return log.leave(VXR_GENERAL);
        std::ranges::fill(mark.bytes().first(kPadSessionMarkSize - 1), 0xFF);
        value = mark;
        return log.leave(VXR_OK);
    }
    if (room < kMsSessionSize) return log.leave(VXR_GENERAL);
    auto random = SessionRandom::zeros();
    VX_TRY(log, rngGetBytes(random.bytes()));
    VX_TRY(log, nrv_ppadVerifyMS_step(ctx, role, SessionStep::Offer, random, nullptr));
    VX_TRY(log, nrv_ppadVerify_int(ctx, role, kVerifyForSession));
    return log.leave(nrv_ppadVerifyMS_step(ctx, role, SessionStep::Collect, random, &value));
}

VxResult nrv_ppadReadReaderAgain(NrvContext& ctx) {
    ppadClearReaderCache(ctx);
    ctx.slot.readerKind = ReaderKind::Unknown;
    ReaderConfig cfg;
    return getReaderConfigOnly(ctx, cfg);
}

namespace {

// A pad that fails may be another reader under the same name, so the reader is asked again before one more try.
template <class Attempt>
VxResult withReaderAskedAgain(NrvContext& ctx, Attempt attempt) {
    const VxResult result = attempt();
    if (result != VXR_FAILED) return result;
    VX_TRY(nrv_ppadReadReaderAgain(ctx));
    return attempt();
}

}  // namespace

VxResult nrv_ppadPlainLogin(NrvContext& ctx, NrvRole role) {
    return withReaderAskedAgain(ctx, [&] { return nrv_ppadVerify(ctx, role); });
}

VxResult nrv_ppadSessionLogin(NrvContext& ctx, NrvRole role, size_t room, SessionPin& value) {
    return withReaderAskedAgain(ctx, [&] { return nrv_ppadVerifyMS(ctx, role, room, value); });
}

VxResult nrv_ppadLogin(NrvContext& ctx, NrvRole role) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    if (role != NrvRole::User || ctx.facts.isNet) return log.leave(nrv_ppadPlainLogin(ctx, role));
    SessionPin value;
    VX_TRY(log, nrv_ppadSessionLogin(ctx, role, kMsSessionSize, value));
    return log.leave(nrv_setRoleSessionPin(ctx, role, value.view()));
}

void nrv_ppadShowBalloon(NrvContext& ctx, uint32_t titleId, std::optional<CardBalloon>& balloon) {
    if (propGetIntOrZero("PinPadNotify") == 1) balloon.emplace(ctx, titleId);
}
