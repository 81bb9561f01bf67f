// Decides how a role's PIN reaches the card: from the caller, from the reader's pin pad, or not at all.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_value.h"

enum class AuthType : uint8_t {
    Regular = 1,
    PinPad = 2,
    NoPin = 8,
    Session = 16,  // with one of the first two: the user's cached value is a session value
};
VX_FLAG_SET(AuthType);

// Of the PINs only the length counts. CKR_ARGUMENTS_BAD when it does not suit the way that the role must take.
VxResult nrv_howToAuthenticate(NrvContext& ctx, NrvRole role, OptionalPin pin, AuthType& authType);
// Whether nrv_howToAuthenticate answers alike for the two PINs: it tells only a missing PIN, an empty one, one of a
// session value's size and any other.
bool nrv_authenticatesAlike(OptionalPin first, OptionalPin second);
VxResult nrv_howToChangePin(NrvContext& ctx, NrvRole role, bool unlock, OptionalPin oldPin, OptionalPin newPin,
                            AuthType& authType);

// `externalAuth`: the pin pad is used when no PIN is given. `required` is cleared when a typed PIN would do as well.
VxResult nrv_isRoleUsingProtectedAuthenticationPath(NrvContext& ctx, NrvRole role, bool changePin, bool& externalAuth,
                                                    bool* required = nullptr);
