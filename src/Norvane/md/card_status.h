// The minidriver's questions about a card as a whole.
#pragma once

#include "Norvane/context.h"

uint32_t nrv_md_getVersion(NrvContext& ctx);

// VXR_OK when the card can be written, CKR_TOKEN_WRITE_PROTECTED when not.
VxResult nrv_md_isTokenReadOnly(NrvContext& ctx);

// Whether somebody has reset the card or selected an applet since we last looked.
bool nrv_md_needUpdateTransaction(NrvContext& ctx);
