/*
 * Passes single-logon calls on to the service layer, giving the unique name of the token's slot as
 * the key; the service's result comes back unchanged.
 */
#include "PKCS11/token/token_single_logon.h"

VxResult tokenSingleLogonGetPin(Token& token, SingleLogonPin& pin) {
    return vxSingleLogonGetPin(token.slot.uniqueName.view(), pin);
}

VxResult tokenSingleLogonSetPin(Token& token, ByteView pin, std::string_view sid,
                                std::span<const SingleLogonRecord> records) {
    return vxSingleLogonSetPin(token.slot.uniqueName.view(), pin, sid, records);
}

VxResult tokenSingleLogonClearPin(Token& token) {
    return vxSingleLogonClearPin(token.slot.uniqueName.view());
}
