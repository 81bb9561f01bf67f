#include "windows/memory_cipher.h"

#include "TOOL/base/memory.h"
#include "log/log.h"
#include "windows/system_library.h"

namespace {

// CryptProtectMemory's pair answers a BOOL and RtlEncryptMemory's an NTSTATUS; they are alike in all else.
using Transform = LONG(WINAPI*)(void* data, DWORD size, DWORD flags);

constexpr DWORD kSameProcess = 0;

struct MemoryCipher {
    Transform encrypt = nullptr;
    Transform decrypt = nullptr;
    bool answersStatus = false;
};

constinit MemoryCipher cipher;

bool bindPair(UniqueLibrary library, const char* encryptName, const char* decryptName, bool answersStatus) {
    MemoryCipher pair{.answersStatus = answersStatus};
    if (!library || !resolveExport(library.get(), encryptName, pair.encrypt) ||
        !resolveExport(library.get(), decryptName, pair.decrypt)) {
        return false;
    }
    keepLoaded(library);
    cipher = pair;
    return true;
}

bool bindCipher() {
    if (cipher.encrypt != nullptr) return true;
    UniqueLibrary crypt32 = loadSystemLibrary(L"crypt32.dll");
    if (!crypt32) logMessage("LoadLibraryW failed to load crypt32.dll, error ", {logHex("rv", GetLastError())});
    if (bindPair(std::move(crypt32), "CryptProtectMemory", "CryptUnprotectMemory", false) ||
        bindPair(loadSystemLibrary(L"advapi32.dll"), "SystemFunction040", "SystemFunction041", true)) {
        return true;
    }
    logMessage("CryptProtectMemory nor RtlEncryptMemory found");
    return false;
}

bool apply(Transform transform, MutableBytes area, const char* cryptFailure, const char* rtlFailure) {
    const LONG answer = transform(area.data(), area.size(), kSameProcess);
    if (cipher.answersStatus) {
        if (answer < 0) logMessage(rtlFailure, {logHex("rv", answer)});
        return answer >= 0;
    }
    if (answer == FALSE) logMessage(cryptFailure, {logHex("rv", GetLastError())});
    return answer != FALSE;
}

bool encryptArea(MutableBytes area) {
    return apply(cipher.encrypt, area, "CryptProtectMemory failed", "RtlEncryptMemory failed");
}

bool isPaddedPlaintext(ByteView area, size_t size) {
    const uint8_t pad = area.back();
    if (pad > kProtectBlockSize) {
        logMessage("WinProtectMemory_unprotect: bad padding length", {logInt("size", area.size()), logInt("pad", pad)});
        return false;
    }
    if (!allBytesAre(area.last(pad), pad)) {
        logMessage("WinProtectMemory_unprotect: unpadding failure", {logInt("size", area.size()), logInt("pad", pad)});
        return false;
    }
    if (area.size() - pad != size) {
        logMessage("Decrypted data length mismatch",
                   {logInt("decryptedSize", area.size() - pad), logInt("pb->decryptedSize", size)});
        return false;
    }
    return true;
}

}  // namespace

bool protEncrypt(MutableBytes area, size_t size) {
    if (!bindCipher()) return false;
    const MutableBytes padding = area.subspan(size);
    std::ranges::fill(padding, lowByte(padding.size()));
    return encryptArea(area);
}

bool protDecrypt(MutableBytes area, size_t size) {
    if (!bindCipher() || !apply(cipher.decrypt, area, "CryptUnprotectMemory failed", "RtlDecryptMemory failed")) {
        return false;
    }
    if (isPaddedPlaintext(area, size)) return true;
    // The blocks before the damage may well be the secret.
    if (!encryptArea(area)) memWipe(area.data(), area.size());
    return false;
}
