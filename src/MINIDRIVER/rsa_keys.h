// The keys of the containers as the entry points find, describe and remove them.
#pragma once

#include "Norvane/keys/key_use.h"
#include "PKCS11/token/token.h"

// CryptoAPI's algorithms of the two RSA keys of a container.
inline constexpr uint32_t kCalgRsaSign = 0x2400;
inline constexpr uint32_t kCalgRsaKeyx = 0xA400;

constexpr bool cmIsSignKeySpec(DWORD keySpec) {
    return keySpec == AT_SIGNATURE;
}

constexpr uint32_t cmRsaAlgId(bool signature) {
    return signature ? kCalgRsaSign : kCalgRsaKeyx;
}

// A container's key as the entry points find it, once a call: the card's key and the PIN that guards it. What uses the
// key is handed this record, and looks nothing up again.
struct CmKey : CardKey {
    PinId pinId = kPinIdUser;
};

// SCARD_E_NO_KEY_CONTAINER when the container holds no such key.
VxResult cmPkiGetKeyEx(Token& token, ContainerIndex index, bool signature, CmKey& key);

// A container without such a key is left as it is.
VxResult cmDeleteContainerKey(Token& token, bool signature, ContainerIndex index);
// Makes way for a new key of that kind, keeping the container's other key.
VxResult cmClearKeySlot(Token& token, bool signature, ContainerIndex index);
// Both keys; absent ones are no error.
VxResult cmDeleteContainer(Token& token, ContainerIndex index);

// CryptoAPI's PUBLICKEYBLOB of a container's RSA key, in memory of the caller's callback. SCARD_E_NO_KEY_CONTAINER
// without such a key.
VxResult cmGetContainerPublicKey(Token& token, bool signature, ContainerIndex index, BYTE*& blob, DWORD& size);

// SCARD_E_UNSUPPORTED_FEATURE for a size that the card does not take. `onCard`: the card makes such keys itself.
VxResult cmCheckRsaKeySize(Token& token, uint32_t bits, bool& onCard);

// Both public keys of the container, in memory of the caller's callback. SCARD_E_NO_KEY_CONTAINER when it has none;
// nothing is left to free then.
VxResult cmGetContainerInfo(Token& token, BYTE index, CONTAINER_INFO& info);

// The sizes of new keys of this key spec that the card takes; the version is left as it is. SCARD_E_INVALID_PARAMETER
// for what is no key spec, SCARD_E_UNSUPPORTED_FEATURE for a curve that the card lacks.
VxResult cmGetKeySizes(Token& token, DWORD keySpec, CARD_KEY_SIZES& sizes);

// The modulus of the key, as the card keeps it: big-endian.
VxResult cmGetModulus(Token& token, const CmKey& key, Buffer& modulus);
