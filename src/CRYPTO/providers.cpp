#include "CRYPTO/providers.h"

#include <atomic>

#include "CRYPTO/cng.h"
#include "log/log.h"
#include "windows/cached_fact.h"
#include "windows/module.h"
#include "windows/process.h"
#include "windows/system_library.h"

namespace {

enum class LoadState : int8_t { NotLoaded, Loading, Loaded };

constinit std::atomic<LoadState> loadState = LoadState::NotLoaded;
constinit HCRYPTPROV capiContext = 0;

// We call none of these, but a library that lacks one is not a whole CNG.
constexpr const char* kOtherBcryptExports[] = {
    "BCryptDeriveKey", "BCryptDestroySecret",   "BCryptImportKeyPair",
    "BCryptSignHash",  "BCryptVerifySignature", "BCryptSecretAgreement",
};
constexpr const char* kNcryptExports[] = {
    "NCryptOpenStorageProvider", "NCryptImportKey", "NCryptSetProperty", "NCryptFinalizeKey",
    "NCryptExportKey",           "NCryptDeleteKey", "NCryptFreeObject",
};

bool exportsAll(HMODULE library, std::span<const char* const> names) {
    return std::ranges::all_of(names, [library](const char* name) { return GetProcAddress(library, name) != nullptr; });
}

bool resolveBcrypt(HMODULE library) {
    return resolveExport(library, "BCryptOpenAlgorithmProvider", cng.openAlgorithmProvider) &&
           resolveExport(library, "BCryptCloseAlgorithmProvider", cng.closeAlgorithmProvider) &&
           resolveExport(library, "BCryptSetProperty", cng.setProperty) &&
           resolveExport(library, "BCryptGenRandom", cng.genRandom) &&
           resolveExport(library, "BCryptImportKey", cng.importKey) &&
           resolveExport(library, "BCryptExportKey", cng.exportKey) &&
           resolveExport(library, "BCryptGenerateKeyPair", cng.generateKeyPair) &&
           resolveExport(library, "BCryptFinalizeKeyPair", cng.finalizeKeyPair) &&
           resolveExport(library, "BCryptDestroyKey", cng.destroyKey) &&
           resolveExport(library, "BCryptEncrypt", cng.encrypt) &&
           resolveExport(library, "BCryptDecrypt", cng.decrypt) &&
           resolveExport(library, "BCryptCreateHash", cng.createHash) &&
           resolveExport(library, "BCryptHashData", cng.hashData) &&
           resolveExport(library, "BCryptFinishHash", cng.finishHash) &&
           resolveExport(library, "BCryptDestroyHash", cng.destroyHash) && exportsAll(library, kOtherBcryptExports);
}

BCRYPT_ALG_HANDLE openAlgorithm(const wchar_t* name) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    return cng.openAlgorithmProvider(&algorithm, name, nullptr, 0) == 0 ? algorithm : nullptr;
}

// CNG's ciphers start out in CBC mode, so one that cannot be switched is of no use.
BCRYPT_ALG_HANDLE openEcbCipher(const wchar_t* name) {
    BCRYPT_ALG_HANDLE algorithm = openAlgorithm(name);
    if (algorithm == nullptr) return nullptr;
    wchar_t mode[] = BCRYPT_CHAIN_MODE_ECB;
    if (cng.setProperty(algorithm, BCRYPT_CHAINING_MODE, mutableBytesOf(mode).data(), sizeof mode, 0) == 0) {
        return algorithm;
    }
    cng.closeAlgorithmProvider(algorithm, 0);
    return nullptr;
}

void openAlgorithms() {
    cng.random = openAlgorithm(BCRYPT_RNG_FIPS186_DSA_ALGORITHM);
    if (cng.random == nullptr) cng.random = openAlgorithm(BCRYPT_RNG_ALGORITHM);
    cng.rsa = openAlgorithm(BCRYPT_RSA_ALGORITHM);

    // Before Windows 7, CNG does not find the memory for a key or a hash by itself.
    if (!isWin7OrLater()) return;
    cng.md5 = openAlgorithm(BCRYPT_MD5_ALGORITHM);
    cng.sha1 = openAlgorithm(BCRYPT_SHA1_ALGORITHM);
    cng.sha256 = openAlgorithm(BCRYPT_SHA256_ALGORITHM);
    cng.sha384 = openAlgorithm(BCRYPT_SHA384_ALGORITHM);
    cng.sha512 = openAlgorithm(BCRYPT_SHA512_ALGORITHM);
    cng.des = openEcbCipher(BCRYPT_DES_ALGORITHM);
    cng.aes = openEcbCipher(BCRYPT_AES_ALGORITHM);
}

void loadBcrypt() {
    UniqueLibrary library = loadSystemLibrary(L"bcrypt.dll");
    if (!library) {
        logMessage("LoadLibraryW failed to load bcrypt.dll, error ", {logHex("rv", GetLastError())});
    } else if (!resolveBcrypt(library.get())) {
        cng = {};
        logMessage("some entry points are missing from bcrypt.dll");
    } else {
        openAlgorithms();
        cng.usable = library.release() != nullptr;
    }
}

constinit bool ncryptWhole = false;

void loadNcrypt() {
    UniqueLibrary library = loadSystemLibrary(L"ncrypt.dll");
    if (!library) {
        logMessage("LoadLibraryW failed to load ncrypt.dll, error ", {logHex("rv", GetLastError())});
    } else if (!exportsAll(library.get(), kNcryptExports)) {
        logMessage("some entry points are missing from ncrypt.dll");
    } else {
        ncryptWhole = library.release() != nullptr;
    }
}

// CryptoAPI serves only what CNG cannot, which on most systems is nothing, and its first context loads a provider
// library and reads its settings: it is acquired when first asked for.
void acquireCapiContext() {
    if (!CryptAcquireContextA(&capiContext, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) capiContext = 0;
}

}  // namespace

void cryptoInitOnce() {
    LoadState expected = LoadState::NotLoaded;
    if (loadState.compare_exchange_strong(expected, LoadState::Loading)) {
        loadBcrypt();
        loadState = LoadState::Loaded;
    }
    while (loadState != LoadState::Loaded) Sleep(1);
}

bool cngAvailable() {
    if (moduleState.startupPending) return false;
    cryptoInitOnce();
    return cng.usable;
}

bool ncryptAvailable() {
    if (moduleState.startupPending) return false;
    static constinit INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    runOnce(once, loadNcrypt);
    return ncryptWhole;
}

uintptr_t capiProvider() {
    if (moduleState.startupPending) return 0;
    static constinit INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    runOnce(once, acquireCapiContext);
    return capiContext;
}

bool eccAvailableCached() {
    static constinit std::atomic<bool> available = false;
    if (!available) available = cngAvailable();
    return available;
}
