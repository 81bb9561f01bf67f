// The .NET card's methods for logging in and out, and for changing PINs. In all of them a view without an address is
// sent as "no value".
#pragma once

#include "Norvane/context.h"

// `tries` is 0xFFFFFFFF after a failure.
VxResult nrvnet_getTriesCount(NrvContext& ctx, NrvRole role, uint32_t& tries);
VxResult nrvnet_getMaxTriesCount(NrvContext& ctx, NrvRole role, uint32_t& tries);

VxResult nrvnet_getChallengeEx(NrvContext& ctx, Challenge& challenge);

enum class NetAuthMode : uint8_t {
    Pin = 0,  // or the administrator's response
    SessionChallenge = 1,
    SessionPin = 2,
    SessionFailure = 3,  // the PIN that did not open the session challenge
};

// `refused` tells the card's own refusal from a failure on the way to the card.
VxResult nrvnet_authenticateEx(NrvContext& ctx, NetAuthMode mode, NrvRole role, ByteView pin, Buffer* answer = nullptr,
                               bool* refused = nullptr);

VxResult nrvnet_isAuthenticated(NrvContext& ctx, NrvRole role, bool& authenticated);
VxResult nrvnet_roleLogout(NrvContext& ctx, NrvRole role);
VxResult nrvnet_deauthenticateEx(NrvContext& ctx, NrvRole roles);

enum class NetAuthenticatorMode : uint8_t { Unblock = 1, Change = 2 };

struct NetAuthenticatorChange {
    NetAuthenticatorMode mode;
    NrvRole role;  // whose `proof` it is
    ByteView proof;
    NrvRole targetRole;
    ByteView newValue;
    int32_t maxTries;
};

enum class NetReferenceMode : uint8_t { Change = 0, Unblock = 1 };

struct NetReferenceChange {
    NetReferenceMode mode;
    NrvRole role;
    ByteView proof;  // the current PIN, or the response to a challenge
    ByteView newValue;
    int32_t maxTries;
};

// Whatever the card refuses is CKR_PIN_INCORRECT. A failure on the way to the card is returned as it is.
VxResult nrvnet_changeAuthenticatorEx(NrvContext& ctx, const NetAuthenticatorChange& change);
VxResult nrvnet_changeReferenceData(NrvContext& ctx, const NetReferenceChange& change);
