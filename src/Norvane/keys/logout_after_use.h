// A key whose PIN is to be typed for every use: its role is logged out again once the key has been used.
#pragma once

#include "Norvane/context.h"
#include "Norvane/object_handle.h"

VxResult nrv_checkLogoutAfterUse(NrvContext& ctx, NrvObjectHandle handle, NrvRole role);
