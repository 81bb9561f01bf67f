// Single logon: a PIN that the user has entered once is kept by the companion service, so that later logins in any
// process need no prompt until "SingleLogonTimeout" has passed. Elevated callers take no part unless they name a user.
#pragma once

#include "service/service_client.h"

bool isSingleLogonOn();
bool isElevatedToken();

// These two give CKR_FUNCTION_FAILED when single logon is off, the caller is elevated or the PIN has expired, and
// otherwise the result of the request. An expired PIN is cleared in the service.
VxResult vxSingleLogonCheck(std::string_view slotName);
VxResult vxSingleLogonGetPin(std::string_view slotName, SingleLogonPin& pin);

// `sid` binds the PIN to an account. CKR_FUNCTION_FAILED when single logon is off, or for an elevated caller without
// one.
VxResult vxSingleLogonSetPin(std::string_view slotName, ByteView pin, std::string_view sid = {},
                             std::span<const SingleLogonRecord> records = {});

VxResult vxSingleLogonClearPin(std::string_view slotName);

// The card has refused a PIN that the service handed out: it is cleared there, and vxSingleLogonGetPin gives it out no
// more, whoever serves it again, until a PIN is stored for the slot.
void vxSingleLogonPinRefused(std::string_view slotName, ByteView pin);

// At unload, before protected memory goes.
void vxSingleLogonFinal();
