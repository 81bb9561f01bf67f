// What the RSA and the elliptic-curve keys of the containers share: the name and the login of a new key, and the
// logins that the use of a key needs.
#pragma once

#include <array>

#include "MINIDRIVER/rsa_keys.h"

// 16 lowercase hexadecimal digits, and a terminating zero.
using CmKeyIdText = std::array<char, 17>;

// The CKA_ID of a new key, from 8 random bytes.
VxResult cmNewKeyId(CmKeyIdText& text);

struct CmNewKey {
    ContainerIndex index = 0;
    bool signature = false;
    uint32_t bits = 0;
    PinId pinId = kPinIdUser;
    KeyAlg alg = KeyAlg::Rsa;
};

// Whether a role that is not logged in may be logged in now, by pin pad or prompt. An RSA key may have its role logged
// in that way; an elliptic-curve key's role must be logged in already, since Windows asks for that PIN itself.
enum class LoginNow : uint8_t { MayAsk, NeverAsk };

// A key of another role than the one asked for is made only when that role is logged in.
VxResult cmCheckNeededLogin(Token& token, const CmNewKey& key, LoginNow login);

// The engine's refusals of a new key, as Windows expects them.
VxResult cmMapCreationFailure(VxResult result, PinId pinId);

// The key's role must be logged in, or (where `login` allows) be logged in now; the certification tool also wants the
// user.
VxResult cmCheckKeyLogin(Token& token, const CmKey& key, LoginNow login);
