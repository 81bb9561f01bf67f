// Which keys may be used, and in which sizes: the built-in ranges, narrowed by the card and by the administrator's
// "Disable-Crypto" setting.
#pragma once

#include "Norvane/keys/key_size_info.h"
#include "TOOL/base/result.h"

struct Token;

// Reads the policy, once, when the token layer starts.
void cryptoPolicyInit();

// Both take a PKCS#11 key type.
bool policyAllowsKeyType(uint32_t keyType);
uint32_t policyMinSize(uint32_t keyType);  // in bits; 0 for no limit

// CKR_MECHANISM_INVALID for a key type that is disabled, or that the card does not have. A card describes all of its
// keys of one type alike, so this also answers for any one of them.
VxResult getTokenKeySizeInfo(Token& token, uint32_t keyType, KeySizeInfo& info);
