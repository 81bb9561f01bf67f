// The token's PIN-policy object: the card's own when it has one, else a proxy whose values come from the "pq" settings.
// A proxy that carries the role id 0 stands for the administrator, and answers fixed values.
#pragma once

#include "PKCS11/token/object.h"

// Null when the card shows its objects only after a login, or when no object can be made.
PkcsObject* obGetPinPolicy(Token& token);

// A BOOL or ULONG of that object; 0 when there is none.
uint32_t obGetPinPolicyAttr(Token& token, AttrType type);

// The answerers of PIN-policy objects. For any role but the administrator, the answers are raised to the least that
// every card takes.
VxResult pinPolicyAnswer(PkcsObject& object, PkcsTemplate& tmpl);
VxResult pinPolicyFromSettings(PkcsObject& object, PkcsTemplate& tmpl);

// Judges a new PIN for the role of a PIN object (the user's without one) through the card model, with the ages that
// the object sets, or else the token's PIN policy.
VxResult obEvaluatePin(Token& token, PkcsObject* pinObject, ByteView pin, PinPolicyStatus& flags,
                       uint32_t* score = nullptr);
