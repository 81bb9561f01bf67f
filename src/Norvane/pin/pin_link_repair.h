// Repairs links that an interruption, or another program that shares the card, left half done. A repair first finds
// out by trial logins which value each PIN holds, and changes nothing on the card before it knows.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_link_records.h"

// An empty value is one that the caller does not give.
struct AdminLinkRepair {
    ByteView oldAdminPin;
    ByteView newAdminPin;
    ByteView oldPuk;  // only for a link that another program left with the old PUK known
    ByteView newPuk;  // only for one that it left with the new PUK known
};

// The administrator's broken link: CKR_ARGUMENTS_BAD for a value too many or too few, CKR_FUNCTION_FAILED when
// there is nothing to repair or the card holds values that neither PIN gives.
VxResult nrv_pinLinkFixAdminBroken(NrvContext& ctx, const AdminLinkRepair& values);
VxResult nrv_pinLinkFixUpdateState(NrvContext& ctx, const PinLink& invalid, ByteView oldAdminPin, ByteView newAdminPin,
                                   ByteView puk);

// The user's broken link, by the administrator: both ends are unblocked.
VxResult nrv_pinLinkFixUserBrokenByAdmin(NrvContext& ctx, ByteView adminPin, ByteView newUserPin,
                                         ByteView newLinkedPin);

// The user's broken link, from the user's current and new PINs.
VxResult nrv_pinLinkFixUserBroken(NrvContext& ctx, ByteView currentPin, ByteView newPin);

// A lost record, written anew for the PIN that the roles have now.
VxResult nrv_pinLinkFixConfigFileBroken(NrvContext& ctx, NrvRole source, NrvRole target, ByteView pin);
