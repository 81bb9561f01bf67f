// Whether the card links the PINs of two roles, so that one value typed logs both in. Only CC cards can.
#pragma once

#include "Norvane/context.h"

// False on a card that cannot link PINs, and when the card has no link file.
VxResult nrv_hasPinLinks(NrvContext& ctx, bool& linked);
