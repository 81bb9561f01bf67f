// What was bound of CNG. Only this folder uses it.
#pragma once

#include "TOOL/base/win32.h"

#include <bcrypt.h>
#include <wincrypt.h>

// An algorithm's handle is null when CNG is not usable or does not have that algorithm; CryptoAPI then serves.
struct CngBindings {
    bool usable = false;

    decltype(&BCryptOpenAlgorithmProvider) openAlgorithmProvider = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) closeAlgorithmProvider = nullptr;
    decltype(&BCryptSetProperty) setProperty = nullptr;
    decltype(&BCryptGenRandom) genRandom = nullptr;
    decltype(&BCryptImportKey) importKey = nullptr;
    decltype(&BCryptExportKey) exportKey = nullptr;
    decltype(&BCryptGenerateKeyPair) generateKeyPair = nullptr;
    decltype(&BCryptFinalizeKeyPair) finalizeKeyPair = nullptr;
    decltype(&BCryptDestroyKey) destroyKey = nullptr;
    decltype(&BCryptEncrypt) encrypt = nullptr;
    decltype(&BCryptDecrypt) decrypt = nullptr;
    decltype(&BCryptCreateHash) createHash = nullptr;
    decltype(&BCryptHashData) hashData = nullptr;
    decltype(&BCryptFinishHash) finishHash = nullptr;
    decltype(&BCryptDestroyHash) destroyHash = nullptr;

    BCRYPT_ALG_HANDLE random = nullptr;
    BCRYPT_ALG_HANDLE md5 = nullptr;
    BCRYPT_ALG_HANDLE sha1 = nullptr;
    BCRYPT_ALG_HANDLE sha256 = nullptr;
    BCRYPT_ALG_HANDLE sha384 = nullptr;
    BCRYPT_ALG_HANDLE sha512 = nullptr;
    BCRYPT_ALG_HANDLE des = nullptr;
    BCRYPT_ALG_HANDLE aes = nullptr;
    BCRYPT_ALG_HANDLE rsa = nullptr;
};

// Filled by cryptoInitOnce and shared by all threads from then on. Ask cngAvailable() before reading it.
inline constinit CngBindings cng;
