#include "Norvane/md/session_keys.h"

#include <algorithm>

#include "Norvane/keys/session_key_commands.h"
#include "Norvane/net/session_key_methods.h"
#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"
#include "log/log.h"
#include "windows/minidriver.h"

namespace {

constexpr const char* kModule = "nrv_md";

// The answers of "Authenticate" and "Change Authenticator" go back in Windows' response records.
constexpr size_t kAuthenticateRecord = 12;
constexpr size_t kChangeRecord = 8;
constexpr size_t kAttemptsSize = 4;

struct CipherName {
    std::wstring_view name;
    SessionCipher cipher;
};

constexpr CipherName kCiphers[] = {
    {CARD_3DES_ALGORITHM, SessionCipher::TripleDes},
    {CARD_3DES_112_ALGORITHM, SessionCipher::TwoKeyTripleDes},
    {CARD_AES_ALGORITHM, SessionCipher::Aes},
};

struct FunctionName {
    std::wstring_view name;
    SecureFunction function;
};

constexpr FunctionName kFunctions[] = {
    {CSF_IMPORT_KEYPAIR, SecureFunction::ImportKeyPair},
    {CSF_AUTHENTICATE, SecureFunction::Authenticate},
    {CSF_CHANGE_AUTHENTICATOR, SecureFunction::ChangeAuthenticator},
};

// A name from the caller, who may give none.
template <typename Row, size_t N>
const Row* findByName(const Row (&rows)[N], const wchar_t* name) {
    if (name == nullptr) return nullptr;
    const Row* row = std::ranges::find(rows, std::wstring_view(name), &Row::name);
    return row == std::end(rows) ? nullptr : row;
}

// The key bytes of the caller's blob. A key data blob's own length must lie within the input.
VxResult keyBytesOf(const SessionKeyImport& request, ByteView& key) {
    const std::wstring_view type = request.blobType;
    if (type == kKeyDataBlobType) {
        ByteReader in(request.blob);
        uint32_t magic = 0;
        uint32_t version = 0;
        if (!in.le32(magic) || !in.le32(version) || !in.le32Prefixed(key) || key.empty()) {
            return SCARD_E_INVALID_PARAMETER;
        }
        return VXR_OK;
    }
    if (type == kRawKeyDataType && !request.blob.empty()) {
        key = request.blob;
        return VXR_OK;
    }
    return SCARD_E_INVALID_PARAMETER;
}

// What each card kind does with a session key.

VxResult nrv_importSessionKey(NrvContext& ctx, const SessionKeyImport& request, SessionCipher cipher, ByteView key,
                              SessionKeyHandle& handle) {
    if (ctx.facts.isNet) return nrvnet_importSessionKey(ctx, request.container, cipher, key, request.flags, handle);
    return nrvmd_importSessionKey(ctx, request.container, key, request.flags, handle);
}

VxResult nrv_getKeyProperty(NrvContext& ctx, SessionKeyHandle handle, uint8_t flags, const PropertyOutput& out) {
    if (!ctx.facts.isNet) return nrvmd_getKeyProperty(ctx, handle);
    size_t size = 0;
    const VxResult result = nrvnet_getKeyProperty(ctx, handle, flags, out.room, size);
    out.length = static_cast<uint32_t>(size);
    return result;
}

VxResult nrv_setKeyProperty(NrvContext& ctx, SessionKeyHandle handle, SessionKeyProperty property, ByteView value,
                            uint8_t flags) {
    if (ctx.facts.isNet) return nrvnet_setKeyProperty(ctx, handle, property, value, flags);
    return nrvmd_setKeyProperty(ctx, handle, property, value);
}

VxResult nrv_processEncData(NrvContext& ctx, SessionKeyHandle handle, SecureFunction function, ByteView input,
                            uint8_t flags, Buffer& output) {
    if (ctx.facts.isNet) return nrvnet_processEncData(ctx, handle, function, input, flags, output);
    return nrvmd_processEncData(ctx, handle, function, input, flags);
}

VxResult nrv_destroySessionKey(NrvContext& ctx, SessionKeyHandle handle) {
    return ctx.facts.isNet ? nrvnet_destroySessionKey(ctx, handle) : nrvmd_destroySessionKey(ctx, handle);
}

size_t recordSizeOf(SecureFunction function) {
    switch (function) {
        case SecureFunction::Authenticate: return kAuthenticateRecord;
        case SecureFunction::ChangeAuthenticator: return kChangeRecord;
        default: return 0;
    }
}

// The card's answer is the attempts that remain, in four bytes; any other answer leaves them 0.
VxResult putResponse(SecureFunction function, ByteView answer, const PropertyOutput& out) {
    ByteArray<kAuthenticateRecord> record{};
    ByteWriter writer(record);
    writer.le32(CARD_AUTHENTICATE_RESPONSE_CURRENT_VERSION);
    if (function == SecureFunction::Authenticate) writer.le32(0);  // no session PIN
    writer.padded(answer.size() == kAttemptsSize ? answer : ByteView(), kAttemptsSize);
    if (!writer.ok()) return VXR_FAILED;
    // The room was found large enough before the card was asked.
    if (out.room.data() != nullptr && !copyBytes(out.room, writer.written())) return SCARD_E_INSUFFICIENT_BUFFER;
    out.length = static_cast<uint32_t>(writer.size());
    return VXR_OK;
}

}  // namespace

VxResult nrv_md_importSessionKey(NrvContext& ctx, const SessionKeyImport& request, SessionKeyHandle& key) {
    LogScope log(kModule, __func__,
                 {logInt("ctrIndex", request.container), logWideString("blobType", request.blobType),
                  logWideString("algId", request.algorithm), logSecretBytes("input", request.blob),
                  logHex("flags", request.flags)});
    // Without a blob the card's shared key is meant, and the name of its cipher matters to nobody.
    SessionCipher cipher = ctx.facts.isNet ? SessionCipher::TripleDes : SessionCipher::Aes;
    ByteView keyBytes;
    if (request.blobType != nullptr) {
        const CipherName* row = findByName(kCiphers, request.algorithm);
        if (row == nullptr) return log.leave(SCARD_E_INVALID_PARAMETER);
        cipher = row->cipher;
        VX_TRY(log, keyBytesOf(request, keyBytes));
    }
    // The card may keep the caller's bytes no longer than the call.
    Buffer copy;
    VX_TRY(log, copy.assign(keyBytes));
    VX_TRY(log, nrv_importSessionKey(ctx, request, cipher, copy.view(), key));
    log.add({logInt("*phKey", key)});
    return log.leave(VXR_OK);
}

VxResult nrv_md_destroyKey(NrvContext& ctx, SessionKeyHandle key) {
    LogScope log(kModule, __func__, {logInt("hKey", key)});
    return log.leave(nrv_destroySessionKey(ctx, key));
}

VxResult nrv_md_getKeyProperty(NrvContext& ctx, SessionKeyHandle key, std::wstring_view name, const PropertyOutput& out,
                               uint8_t flags) {
    LogScope log(kModule, __func__, {logInt("hKey", key), logHex("flags", flags)});
    if (name != CKP_BLOCK_LENGTH) return log.leave(SCARD_E_INVALID_PARAMETER);
    return log.leave(nrv_getKeyProperty(ctx, key, flags, out));
}

VxResult nrv_md_setKeyProperty(NrvContext& ctx, SessionKeyHandle key, std::wstring_view name, ByteView value,
                               uint8_t flags) {
    LogScope log(kModule, __func__, {logInt("hKey", key), logHex("flags", flags)});
    // The cards chain in one way only.
    constexpr uint8_t kChainingCbc = 1;
    SessionKeyProperty property = SessionKeyProperty::Iv;
    if (name == CKP_CHAINING_MODE) {
        property = SessionKeyProperty::ChainingMode;
        value = {&kChainingCbc, 1};
    } else if (name != CKP_INITIALIZATION_VECTOR) {
        return log.leave(SCARD_E_INVALID_PARAMETER);
    }
    Buffer copy;
    VX_TRY(log, copy.assign(value));
    const ByteView sent = value.data() == nullptr ? ByteView() : copy.view();
    return log.leave(nrv_setKeyProperty(ctx, key, property, sent, flags));
}

VxResult nrv_md_processEncData(NrvContext& ctx, SessionKeyHandle key, std::wstring_view function, ByteView input,
                               const PropertyOutput& out, uint8_t flags) {
    LogScope log(kModule, __func__, {logInt("hKey", key), logHex("flags", flags), logSecretBytes("input", input)});
    const FunctionName* row = std::ranges::find(kFunctions, function, &FunctionName::name);
    if (row == std::end(kFunctions)) return log.leave(SCARD_E_INVALID_PARAMETER);
    const SecureFunction secure = row->function;
    // A record that would not fit is refused before the card acts on the data.
    const size_t recordSize = recordSizeOf(secure);
    if (out.room.data() != nullptr && out.room.size() < recordSize) return log.leave(SCARD_E_INSUFFICIENT_BUFFER);

    out.length = 0;
    Buffer answer;
    VX_TRY(log, nrv_processEncData(ctx, key, secure, input, flags, answer));
    if (recordSize == 0) return log.leave(VXR_OK);
    return log.leave(putResponse(secure, answer.view(), out));
}
