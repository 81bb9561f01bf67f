// Logging in as the token layer asks for it: by user type, and within the limits of the card's configuration.
#pragma once

#include "Norvane/context.h"
#include "Norvane/object_handle.h"
#include "Norvane/pin/pin_value.h"

VxResult nrv_loginRole(NrvContext& ctx, UserType userType, OptionalPin pin);
VxResult nrv_loginRole1(NrvContext& ctx, OptionalPin pin);

// The role that the token layer means by "administrator": with "MultiSlotSupport" the one that unblocks the user's PIN,
// and on an SIS profile with a PUK, that PUK.
VxResult nrv_getAdminSideRole(NrvContext& ctx, NrvRole& role);

// The PUK in the administrator's place on an SIS profile that has one; any other role stays.
NrvRole nrv_effectiveRole(const NrvContext& ctx, NrvRole role);

// Logs in the role of nrv_getAdminSideRole.
VxResult nrv_loginUnblockRole(NrvContext& ctx, OptionalPin pin);

// The administrator, by the response to the card's pending challenge.
VxResult nrv_loginSoKey(NrvContext& ctx, ByteView response);

VxResult nrv_setMustChangePassword(NrvContext& ctx, UserType userType);

// Logs in the role that guards a private key, and forgets that login.
VxResult nrv_Rsa2ndAuthLogin(NrvContext& ctx, NrvObjectHandle handle, OptionalPin pin);
VxResult nrv_Rsa2ndAuthLogout(NrvContext& ctx);

// Changes the PIN of the role of nrv_getAdminSideRole.
VxResult nrv_changeUnblockRolePin(NrvContext& ctx, OptionalPin oldPin, OptionalPin newPin);

// `current` is the response to the card's pending challenge; the new key has 24 bytes.
VxResult nrv_setSoKey(NrvContext& ctx, ByteView newKey, ByteView current);

// A user who is not logged in is logged in with the new PIN afterwards. `maxTries` is the new try limit, or 0xFFFFFFFF
// for the one that the card has.
VxResult nrv_setUserPin(NrvContext& ctx, OptionalPin oldPin, OptionalPin newPin, uint32_t maxTries = 0xFFFFFFFF);
VxResult nrv_setPinRole(NrvContext& ctx, UserType userType, OptionalPin oldPin, OptionalPin newPin,
                        uint32_t maxTries = 0xFFFFFFFF);

struct LinkRepairValues {
    ByteView currentPin;
    ByteView newPin;
    ByteView currentLinkedPin;
    ByteView newLinkedPin;
};

VxResult nrv_repairLinkRole(NrvContext& ctx, UserType userType, const LinkRepairValues& values);
