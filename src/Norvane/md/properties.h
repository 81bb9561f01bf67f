// The card properties that Windows reads and writes by name, as far as they are the card's affair.
#pragma once

#include <string_view>

#include "Norvane/context.h"

// Where a property's value goes.
struct PropertyOutput {
    MutableBytes room;  // without an address, the caller asks for the length only
    uint32_t& length;
};

// Reports the length. SCARD_E_INSUFFICIENT_BUFFER when there is room, but too little.
VxResult nrv_md_copyPropValue(ByteView value, const PropertyOutput& out);
VxResult nrv_md_copyPropNumber(uint32_t value, const PropertyOutput& out);

// SCARD_E_INVALID_PARAMETER for an unknown name. `flags` is a PIN identifier, a container index or whatever else the
// property takes.
VxResult nrv_md_getProperty(NrvContext& ctx, const wchar_t* name, const PropertyOutput& out, uint32_t flags);
VxResult nrv_md_setProperty(NrvContext& ctx, const wchar_t* name, ByteView value, uint32_t flags);
