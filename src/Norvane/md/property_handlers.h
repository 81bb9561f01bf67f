// The handlers behind the card properties, one for each name or group of names. Each checks the sizes of what it
// reads and writes itself; the caller's buffer is written only with the whole answer.
#pragma once

#include "Norvane/md/properties.h"
#include "Norvane/net/card_methods.h"

using GetPropertyHandler = VxResult (*)(NrvContext& ctx, const PropertyOutput& out, uint32_t flags);
using SetPropertyHandler = VxResult (*)(NrvContext& ctx, ByteView value, uint32_t flags);

// The properties of the roles' PINs. `flags` is the PIN identifier; outside 1 to 7 SCARD_E_INVALID_PARAMETER.
VxResult nrv_getPropPinStrength(NrvContext& ctx, const PropertyOutput& out, uint32_t flags);
VxResult nrv_getPropPinInfo(NrvContext& ctx, const PropertyOutput& out, uint32_t flags);
VxResult nrv_getPropPinInfoEx(NrvContext& ctx, const PropertyOutput& out, uint32_t flags);
VxResult nrv_getProperty_CP_CARD_PIN_POLICY(NrvContext& ctx, const PropertyOutput& out, uint32_t flags);
VxResult nrv_getProperty_CP_CARD_CHANGE_PIN_FIRST(NrvContext& ctx, const PropertyOutput& out, uint32_t flags);
VxResult nrv_getProperty_CP_CARD_PIN_TRY_COUNTER(NrvContext& ctx, const PropertyOutput& out, uint32_t flags);

VxResult nrv_setProperty_CP_CARD_PIN_POLICY(NrvContext& ctx, ByteView value, uint32_t flags);
VxResult nrv_setProperty_CP_CARD_CHANGE_PIN_FIRST(NrvContext& ctx, ByteView value, uint32_t flags);
VxResult nrv_setProperty_CP_CARD_PIN_INFO(NrvContext& ctx, ByteView value, uint32_t flags);
VxResult nrv_setProperty_CP_CARD_PIN_INFO_EX(NrvContext& ctx, ByteView value, uint32_t flags);
VxResult nrv_setProperty_CP_CARD_PIN_TO_PROCESS(NrvContext& ctx, ByteView value, uint32_t flags);
// The answer is the rule that the PIN breaks first, in the caller's own codes, and 0 for none.
VxResult nrv_setProperty_CP_CARD_PIN_CHECK(NrvContext& ctx, ByteView value, uint32_t flags);

// The .NET card's properties that pass through as they are, with the caller's flags or none.
VxResult nrv_getNetPropertyInto(NrvContext& ctx, NetProperty property, uint32_t flags, const PropertyOutput& out);
VxResult nrv_setNetProperty(NrvContext& ctx, NetProperty property, uint32_t flags, ByteView value);
