// What the PIN tests ask of a card through the export, beyond the provider's everyday calls.
#pragma once

#include <openssl/evp.h>

#include "support/provider.h"

// The administrator's response: the challenge enciphered with the key.
inline Bytes encryptBlock(const Bytes& key, const Bytes& block) {
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    Bytes encrypted(block.size());
    int size = 0;
    EVP_EncryptInit(cipher, EVP_des_ede3_ecb(), key.data(), nullptr);
    EVP_EncryptUpdate(cipher, encrypted.data(), &size, block.data(), static_cast<int>(block.size()));
    EVP_CIPHER_CTX_free(cipher);
    return encrypted;
}

// CardChangeAuthenticatorEx, with the attempts that remain.
inline Outcome<DWORD> changeAuthenticatorEx(Provider& provider, DWORD flags, PIN_ID by, Bytes proof, PIN_ID target,
                                            Bytes value, DWORD retries = 0) {
    DWORD attempts = 0;
    const Code code = provider.call(&CARD_DATA::pfnCardChangeAuthenticatorEx, flags, by, proof.data(),
                                    static_cast<DWORD>(proof.size()), target, value.data(),
                                    static_cast<DWORD>(value.size()), retries, &attempts);
    return {code, attempts};
}
