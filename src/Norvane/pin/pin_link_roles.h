// Linking two roles, and the state of a CC card's two links. A link is made in steps whose intermediate states a later
// call recognises: the new record is written as "linking" before the first PIN changes, and becomes current after
// the last.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_value.h"

// Sets both PINs to what the link derives from `pin`, through the roles' unblocking roles when both are logged in and
// else by changing each from its cached value. Without `changePin` only the record is written.
struct LinkRequest {
    NrvRole source = NrvRole::None;
    NrvRole target = NrvRole::None;
    bool validateAdmin = false;
    bool changePin = true;
    uint32_t maxTries = 0xFFFFFFFF;
};
VxResult nrv_pinLinkRoles(NrvContext& ctx, const LinkRequest& request, ByteView pin);

// The CC card's two links: 0 none, 1 both present, 84 only the administrator's. A broken link has bit 2 (the
// administrator's) or bit 4 (the user's), plus 16 for a link that was interrupted and 48 for one that another program
// left with a given new PUK.
using PinLinkCCStatus = uint32_t;
inline constexpr PinLinkCCStatus kLinkStatusNone = 0;
inline constexpr PinLinkCCStatus kLinkStatusLinked = 1;
inline constexpr PinLinkCCStatus kLinkStatusAdminBroken = 0x02;
inline constexpr PinLinkCCStatus kLinkStatusUserBroken = 0x04;
inline constexpr PinLinkCCStatus kLinkStatusInterrupted = 16;
inline constexpr PinLinkCCStatus kLinkStatusNewPukGiven = 48;
inline constexpr PinLinkCCStatus kLinkStatusUserMissing = 84;

VxResult nrv_pinLinkGetCCStatus(NrvContext& ctx, PinLinkCCStatus& status);

// CKR_DATA_INVALID when the link is broken. The user's check gives VXR_NOT_FOUND when the administrator has no link.
VxResult nrv_pinLinkCheckValidAdmin(NrvContext& ctx);
VxResult nrv_pinLinkCheckValidUser(NrvContext& ctx);

// Whether the CC card has both links, and both intact.
bool nrv_isLinkedMode(NrvContext& ctx);
