// The minidriver's questions about a card as a whole.
#pragma once

#include "Norvane/context.h"

uint32_t nrv_md_getVersion(NrvContext& ctx);

// VXR_OK when the card can be written, CKR_TOKEN_WRITE_PROTECTED when not.
VxResult nrv_md_isTokenReadOnly(NrvContext& ctx);

// Whether somebody has reset the card or selected an applet since we last looked.
bool nrv_md_needUpdateTransaction(NrvContext& ctx);

// Whether the card signs a hash that Windows names by its algorithm id. A FIPS level-3 plus card of applet 4.5 or later
// no longer signs SHA-1, and the certification tool expects no hash but SHA-1 and SHA-2 to be offered.
bool nrv_md_supportAlgId(NrvContext& ctx, uint32_t algId);
