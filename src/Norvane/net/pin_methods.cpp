#include "Norvane/net/pin_methods.h"

#include "Norvane/net/card_methods.h"
#include "Norvane/net/service.h"
#include "log/log.h"

namespace {

constexpr NetMethodId kGetTriesCount = 0x6D08;
constexpr NetMethodId kGetMaxTriesCount = 0xFEAB;
constexpr NetMethodId kGetChallengeEx = 0xFA3B;
constexpr NetMethodId kAuthenticateEx = 0x5177;
constexpr NetMethodId kIsAuthenticated = 0x9B0B;
constexpr NetMethodId kRoleLogout = 0xC4E4;
constexpr NetMethodId kDeauthenticateEx = 0xBD7B;
constexpr NetMethodId kChangeAuthenticatorEx = 0x9967;
constexpr NetMethodId kChangeReferenceData = 0xE08A;

// The card takes roles as their bits.
NetArg roleArg(NrvRole role) {
    return NetArg::byte(valueOf(role));
}

// The minidriver is to report a wrong PIN whatever the card's reason.
VxResult pinChangeResult(VxResult result, bool refused) {
    return result != VXR_OK && refused ? CKR_PIN_INCORRECT : result;
}

}  // namespace

VxResult nrvnet_getTriesCount(NrvContext& ctx, NrvRole role, uint32_t& tries) {
    LogScope log(kNetServiceModule, __func__, {logHex("role", valueOf(role))});
    tries = 0xFFFFFFFF;
    NetValue count;
    VX_TRY(log, nrvnetInvoke(ctx, kGetTriesCount, {roleArg(role)}, NetType::Int32, count));
    tries = static_cast<uint32_t>(count.number);
    log.add({logInt("*triesCount", tries)});
    return log.leave(VXR_OK);
}

VxResult nrvnet_getMaxTriesCount(NrvContext& ctx, NrvRole role, uint32_t& tries) {
    LogScope log(kNetServiceModule, "nrvnet_getTriesCount", {logHex("role", valueOf(role))});
    // The administrator's figures stay in this process.
    VxCache& cache = role == NrvRole::Admin ? ctx.privateCache : ctx.publicCache;
    const CacheName entry = cacheName("maxTries_%02x_data", valueOf(role));
    uint8_t cached = 0;
    if (vxCacheGetU8(cache, entry, cached) != VXR_OK) {
        NetValue count;
        VX_TRY(log, nrvnetInvoke(ctx, kGetMaxTriesCount, {roleArg(role)}, NetType::Byte, count));
        cached = static_cast<uint8_t>(count.number);
        vxCacheSetU8(cache, entry, cached);
    }
    tries = cached;
    log.add({logInt("*maxTriesCount", tries)});
    return log.leave(VXR_OK);
}

VxResult nrvnet_getChallengeEx(NrvContext& ctx, Challenge& challenge) {
    LogScope log(kNetServiceModule, __func__);
    NetValue answer;
    VX_TRY(log, nrvnetInvoke(ctx, kGetChallengeEx, {}, NetType::ByteArray, answer));
    if (answer.bytes.size() != challenge.size()) return log.fail(VXR_BAD_DATA, "Invalid challenge");
    (void)copyBytes(challenge, answer.bytes.view());
    return log.leave(VXR_OK);
}

VxResult nrvnet_authenticateEx(NrvContext& ctx, NetAuthMode mode, NrvRole role, ByteView pin, Buffer* answer,
                               bool* refused) {
    LogScope log(kNetServiceModule, __func__,
                 {logInt("mode", valueOf(mode)), logHex("role", valueOf(role)), logSecretBytes("pin", pin)});
    NetValue value;
    VX_TRY(log, nrvnetInvoke(ctx, kAuthenticateEx, {NetArg::byte(valueOf(mode)), roleArg(role), NetArg::array(pin)},
                             NetType::ByteArray, value, refused));
    if (answer != nullptr) *answer = std::move(value.bytes);
    return log.leave(VXR_OK);
}

VxResult nrvnet_isAuthenticated(NrvContext& ctx, NrvRole role, bool& authenticated) {
    // Traces show this step under its old spelling, which their readers search for.
    LogScope log(kNetServiceModule, "nvrnet_isAuthenticated", {logHex("role", valueOf(role))});
    NetValue value;
    VX_TRY(log, nrvnetInvoke(ctx, kIsAuthenticated, {roleArg(role)}, NetType::Boolean, value));
    authenticated = value.number != 0;
    log.add({logInt("val", authenticated)});
    return log.leave(VXR_OK);
}

VxResult nrvnet_roleLogout(NrvContext& ctx, NrvRole role) {
    LogScope log(kNetServiceModule, __func__, {logHex("role", valueOf(role))});
    return log.leave(nrvnetInvoke(ctx, kRoleLogout, {roleArg(role)}));
}

VxResult nrvnet_deauthenticateEx(NrvContext& ctx, NrvRole roles) {
    LogScope log(kNetServiceModule, __func__, {logHex("roles", valueOf(roles))});
    return log.leave(nrvnetInvoke(ctx, kDeauthenticateEx, {roleArg(roles)}));
}

VxResult nrvnet_changeAuthenticatorEx(NrvContext& ctx, const NetAuthenticatorChange& change) {
    LogScope log(kNetServiceModule, __func__,
                 {logInt("mode", valueOf(change.mode)), logHex("role", valueOf(change.role)),
                  logHex("targetRole", valueOf(change.targetRole)), logInt("maxTries", change.maxTries)});
    bool refused = false;
    const VxResult result =
        nrvnetInvoke(ctx, kChangeAuthenticatorEx,
                     {NetArg::byte(valueOf(change.mode)), roleArg(change.role), NetArg::array(change.proof),
                      roleArg(change.targetRole), NetArg::array(change.newValue), NetArg::int32(change.maxTries)},
                     &refused);
    VX_TRY(log, pinChangeResult(result, refused));
    // The card no longer asks for a change of this PIN.
    if (ctx.facts.appVersion.major == 7) {
        nrvnet_cacheCardProperty(ctx, NetProperty::ChangePinFirst, valueOf(change.targetRole), kNetNone);
    }
    return log.leave(VXR_OK);
}

VxResult nrvnet_changeReferenceData(NrvContext& ctx, const NetReferenceChange& change) {
    LogScope log(kNetServiceModule, __func__,
                 {logInt("mode", valueOf(change.mode)), logHex("role", valueOf(change.role)),
                  logInt("maxTries", change.maxTries)});
    bool refused = false;
    const VxResult result =
        nrvnetInvoke(ctx, kChangeReferenceData,
                     {NetArg::byte(valueOf(change.mode)), roleArg(change.role), NetArg::array(change.proof),
                      NetArg::array(change.newValue), NetArg::int32(change.maxTries)},
                     &refused);
    return log.leave(pinChangeResult(result, refused));
}
