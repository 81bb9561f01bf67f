// Turns what somebody typed into the value that the card knows: the administrator's key, or a PIN as it is.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_value.h"

// 24 bytes as they are, or 48 hexadecimal digits. CKR_PIN_INVALID for digits that do not make 24 bytes.
VxResult nrv_MakeCurrentAdminKeyValue(NrvContext& ctx, ByteView typed, Secret<kAdminKeySize>& key);

VxResult nrv_deriveCurrentRoleKeyValue(NrvContext& ctx, NrvRole role, ByteView typed, PinValue& value);
