// Turns the value typed for a link into what the card holds for each of its roles.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_link_records.h"
#include "Norvane/pin/pin_value.h"
#include "Norvane/pin_records.h"

// What a derivation gives the administrator, and any other role.
inline constexpr size_t kLinkedAdminSize = kAdminKeySize;
inline constexpr size_t kLinkedPinSize = 16;

// Whether the typed value is the factory's administrator key, as 24 bytes or as 48 hexadecimal digits.
VxResult nrv_isDefaultAdminKey(NrvContext& ctx, ByteView typed, bool& isDefault);

// The single derivations.
VxResult nrv_pinLinkDeriveDefault(NrvContext& ctx, NrvRole role, PinValue& out);
VxResult nrv_pinLinkDeriveCopy(NrvRole role, ByteView typed, PinValue& out);
VxResult nrv_pinLinkDerivePbkdf2(ByteView typed, ByteView salt, uint16_t iterations, PinValue& out);
VxResult nrv_pinLinkDeriveAdminFixed(ByteView typed, PinValue& out);
VxResult nrv_pinLinkDeriveSha256Base64(ByteView value, size_t size, PinValue& out);

// The role's side of the link. A record that is not `current` gets a new salt for a salted derivation.
VxResult pinLinkDerivePIN(NrvContext& ctx, PinLink& link, bool current, NrvRole role, ByteView typed, PinValue& out);

// Both sides of the link.
VxResult nrv_pinLinkDerive(NrvContext& ctx, PinLink& link, bool current, ByteView typed, PinValue& source,
                           PinValue& target);

// The administrator's key through its link.
VxResult nrv_pinLinkDeriveAdmin(NrvContext& ctx, ByteView typed, PinValue& key);

// Both sides of the current link of the role.
VxResult nrv_pinLinkDeriveCurrentRole(NrvContext& ctx, NrvRole role, ByteView typed, PinValue& source,
                                      PinValue& target);

// A role whose side is derivation 5 needs a policy that every derived value passes.
VxResult pinLinkCheckPPDerivation(PinLinkDerivation derivation, NrvRole role, PinPolicy& policy);
