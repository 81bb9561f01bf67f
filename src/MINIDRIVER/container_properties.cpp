// The properties of a key container, and the key sizes of the card's symmetric algorithms.
#include <cstring>

#include "MINIDRIVER/csp_buffer.h"
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/login_state.h"
#include "MINIDRIVER/rsa_keys.h"
#include "TOOL/base/byte_writer.h"

namespace {

constexpr const char* kModule = "cmProperty";

constexpr size_t kKeySizesSize = 20;

// A container that has no file on the card has no key.
VxResult mapMissingKey(VxResult result) {
    const bool missing = result == VXR_NOT_FOUND || result == static_cast<VxResult>(SCARD_E_FILE_NOT_FOUND);
    return missing ? SCARD_E_NO_KEY_CONTAINER : result;
}

// The blobs that the answer points to are the caller's to free.
VxResult getContainerInfo(Token& token, BYTE index, const PropertyOutput& out) {
    out.length = sizeof(CONTAINER_INFO);
    if (out.room.size() < sizeof(CONTAINER_INFO)) return SCARD_E_INSUFFICIENT_BUFFER;
    CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
    VX_TRY(cmGetContainerInfo(token, index, info));
    std::memcpy(out.room.data(), &info, sizeof info);
    return VXR_OK;
}

VxResult getContainerProperty(Token& token, BYTE index, const wchar_t* name, BYTE* data, DWORD size, DWORD* length,
                              DWORD flags) {
    if (flags != 0 || !isCallerText(name) || !callerCanWrite(length) || data == nullptr ||
        !callerCanWrite(data, size)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    uint32_t answered = 0;
    const PropertyOutput out = {{data, size}, answered};
    const std::wstring_view wanted = name;
    VxResult result = VXR_OK;
    if (wanted == CCP_CONTAINER_INFO) {
        result = getContainerInfo(token, index, out);
    } else if (token.md->getContainerProperty == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    } else {
        result = token.md->getContainerProperty(token, index, wanted, out);
    }
    if (result == VXR_OK || result == static_cast<VxResult>(SCARD_E_INSUFFICIENT_BUFFER)) *length = answered;
    if (result == VXR_OK) logMessage("CardGetContainerProperty", {logBytes("pbData", {data, answered})});
    return mapMissingKey(result);
}

VxResult setContainerProperty(Token& token, BYTE index, const wchar_t* name, const BYTE* data, DWORD size,
                              DWORD flags) {
    if (flags != 0 || !isCallerText(name) || data == nullptr || !callerCanRead(data, size)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (!cmUserAuthenticated(token) && !cmAdminAuthenticated(token)) return SCARD_W_SECURITY_VIOLATION;
    if (token.md->setContainerProperty == nullptr) return SCARD_E_INVALID_PARAMETER;
    return mapMissingKey(token.md->setContainerProperty(token, index, name, {data, size}));
}

struct AlgorithmSizes {
    const wchar_t* name;
    CARD_KEY_SIZES sizes;
};

constexpr AlgorithmSizes kAlgorithms[] = {
    {CARD_3DES_ALGORITHM, {1, 192, 192, 192, 0}},
    {CARD_3DES_112_ALGORITHM, {1, 128, 128, 128, 0}},
    {CARD_AES_ALGORITHM, {1, 128, 128, 256, 64}},
};

VxResult getAlgorithmProperty(const wchar_t* algorithm, const wchar_t* name, BYTE* data, DWORD size, DWORD* length,
                              DWORD flags) {
    if (!isCallerText(name) || std::wstring_view(name) != CP_CARD_KEYSIZES || !isCallerText(algorithm) ||
        data == nullptr || size == 0 || !callerCanWrite(data, size) || !callerCanWrite(length) || flags != 0) {
        return SCARD_E_INVALID_PARAMETER;
    }
    const std::wstring_view wanted = algorithm;
    const auto* found = std::ranges::find_if(kAlgorithms, [&](const AlgorithmSizes& a) { return a.name == wanted; });
    if (found == std::end(kAlgorithms)) return SCARD_E_INVALID_PARAMETER;
    if (size < kKeySizesSize) return CKR_BUFFER_TOO_SMALL;
    const CARD_KEY_SIZES& sizes = found->sizes;
    ByteWriter(MutableBytes(data, kKeySizesSize))
        .le32(sizes.dwVersion)
        .le32(sizes.dwMinimumBitlen)
        .le32(sizes.dwDefaultBitlen)
        .le32(sizes.dwMaximumBitlen)
        .le32(sizes.dwIncrementalBitlen);
    *length = kKeySizesSize;
    logMessage("CardGetAlgorithmProperty", {logSecretBytes("pbData", {data, kKeySizesSize})});
    return VXR_OK;
}

}  // namespace

DWORD WINAPI CardGetContainerProperty(CARD_DATA* card, BYTE bContainerIndex, LPCWSTR wszProperty, PBYTE pbData,
                                      DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags) {
    return cardCall({kModule, __func__}, card,
                    {logPtr("card", card), logInt("bContainerIndex", bContainerIndex),
                     logCallerText("wszProperty", wszProperty), logInt("cbData", cbData), logHex("dwFlags", dwFlags)},
                    [&](Token& token) {
                        return getContainerProperty(token, bContainerIndex, wszProperty, pbData, cbData, pdwDataLen,
                                                    dwFlags);
                    });
}

DWORD WINAPI CardSetContainerProperty(CARD_DATA* card, BYTE bContainerIndex, LPCWSTR wszProperty, PBYTE pbData,
                                      DWORD cbDataLen, DWORD dwFlags) {
    return cardCall(
        changingEntry(kModule, __func__), card,
        {logPtr("card", card), logInt("bContainerIndex", bContainerIndex), logCallerText("wszProperty", wszProperty),
         logCallerSecret("pbData", pbData, cbDataLen), logHex("dwFlags", dwFlags)},
        [&](Token& token) {
            return setContainerProperty(token, bContainerIndex, wszProperty, pbData, cbDataLen, dwFlags);
        });
}

DWORD WINAPI CardGetAlgorithmProperty(CARD_DATA* card, LPCWSTR pwszAlgId, LPCWSTR pwszProperty, PBYTE pbData,
                                      DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags) {
    // The sizes are fixed: server mode may ask for them too.
    return cardCall(
        {kModule, __func__, CardUpdate::Usual, true}, card,
        {logCallerText("pwszAlgId", pwszAlgId), logCallerText("pwszProperty", pwszProperty),
         logHex("dwFlags", dwFlags)},
        [&](Token&) { return getAlgorithmProperty(pwszAlgId, pwszProperty, pbData, cbData, pdwDataLen, dwFlags); });
}
