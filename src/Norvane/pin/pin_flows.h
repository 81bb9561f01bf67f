// Unblocking PINs as the token layer and Windows ask for it: a role's new PIN through the role that unblocks it, and
// the administrator's answer to the card's challenge, which may carry a PUK for a second role.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_value.h"
#include "TOOL/base/buffer.h"

// The roles of the CC static profile: the digital-signature PIN, and the PUK that unblocks it.
NrvRole nrv_getSignRole(const NrvContext& ctx);
NrvRole nrv_getPUKRole(const NrvContext& ctx);

// What stands in for the PUK of a linked administrator whose link derives nothing from it.
VxResult nrv_getDefaultPuk(Buffer& puk);

// Whether the administrator's response can unblock the user's PIN: CKR_FUNCTION_FAILED when it cannot.
VxResult nrv_checkUnlockAvailable(NrvContext& ctx);

// The challenge to which the administrator's next response answers. Without room only the size, 8, is reported.
VxResult nrv_unlockGetChallenge(NrvContext& ctx, MutableBytes buffer, size_t& length);

// The new PIN for the role of `userType`, after the unblocking role has logged in: with the PUK when one is given,
// else with what this context knows of it already.
VxResult nrv_initPinRole(NrvContext& ctx, UserType userType, OptionalPin newPin, uint32_t maxTries, bool toBeChange,
                         OptionalPin puk);

// `blob` is the administrator's response to the last challenge, followed, when `roleByPuk` is given, by a PUK masked
// with that challenge and the response. Both roles get the new PIN. Administrator and PUK are logged out afterwards.
VxResult nrv_unlockRolesComplete(NrvContext& ctx, NrvRole roleByAdmin, NrvRole roleByPuk, ByteView blob,
                                 OptionalPin newPin, uint32_t maxTries, bool toBeChange);

// The same for the role of `userType`; on a CC card whose PINs are linked, the signature PIN follows.
VxResult nrv_unlockComplete(NrvContext& ctx, ByteView response, OptionalPin newPin, uint32_t maxTries, bool toBeChange,
                            UserType userType);

// The applet's activation PIN belongs to the issuer's tools: this library never activates an applet.
VxResult nrv_activateApplet(NrvContext& ctx, ByteView pin, bool counterOnly);
