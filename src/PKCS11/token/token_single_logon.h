// Single logon for one token: the companion service keeps the PIN under the token's reader name, made unique to the
// caller's session.
#pragma once

#include "PKCS11/token/token.h"
#include "service/single_logon.h"

VxResult tokenSingleLogonGetPin(Token& token, SingleLogonPin& pin);
VxResult tokenSingleLogonSetPin(Token& token, ByteView pin, std::string_view sid = {},
                                std::span<const SingleLogonRecord> records = {});
VxResult tokenSingleLogonClearPin(Token& token);
