#include "Norvane/net/session_key_methods.h"

#include "Norvane/net/container_methods.h"
#include "Norvane/net/service.h"
#include "log/log.h"

namespace {

constexpr NetMethodId kImportSessionKey = 0x808C;
constexpr NetMethodId kGetKeyProperty = 0xC9AF;
constexpr NetMethodId kSetKeyProperty = 0x7DF3;
constexpr NetMethodId kProcessEncData = 0xF7E0;
constexpr NetMethodId kDestroySessionKey = 0xA148;

// The header in front of the enciphered record; its first byte is the container's index.
constexpr size_t kBlobHeaderSize = 7;

}  // namespace

VxResult nrvnet_importSessionKey(NrvContext& ctx, ContainerIndex index, SessionCipher cipher, ByteView wrapped,
                                 uint8_t flags, SessionKeyHandle& handle) {
    LogScope log(kNetServiceModule, __func__,
                 {logInt("ctrIndex", index), logInt("algorithm", valueOf(cipher)), logHex("flags", flags)});
    NetValue answer;
    VX_TRY(log, nrvnetInvoke(ctx, kImportSessionKey,
                             {NetArg::byte(index), NetArg::array({}), NetArg::byte(valueOf(cipher)),
                              NetArg::array(wrapped), NetArg::byte(flags)},
                             NetType::Byte, answer));
    handle = static_cast<SessionKeyHandle>(answer.number);
    log.add({logInt("handle", handle)});
    return log.leave(VXR_OK);
}

VxResult nrvnet_getKeyProperty(NrvContext& ctx, SessionKeyHandle handle, uint8_t flags, MutableBytes out,
                               size_t& size) {
    LogScope log(kNetServiceModule, __func__, {logInt("handle", handle), logHex("flags", flags)});
    NetValue answer;
    VX_TRY(log, nrvnetInvoke(
                    ctx, kGetKeyProperty,
                    {NetArg::byte(handle), NetArg::byte(valueOf(SessionKeyProperty::BlockLength)), NetArg::byte(flags)},
                    NetType::ByteArray, answer));
    size = answer.bytes.size();
    if (!copyBytes(out, answer.bytes.view())) return log.leave(CKR_BUFFER_TOO_SMALL);
    return log.leave(VXR_OK);
}

VxResult nrvnet_setKeyProperty(NrvContext& ctx, SessionKeyHandle handle, SessionKeyProperty property, ByteView value,
                               uint8_t flags) {
    LogScope log(kNetServiceModule, __func__,
                 {logInt("handle", handle), logInt("property", valueOf(property)), logHex("flags", flags)});
    return log.leave(nrvnetInvoke(
        ctx, kSetKeyProperty,
        {NetArg::byte(handle), NetArg::byte(valueOf(property)), NetArg::array(value), NetArg::byte(flags)}));
}

VxResult nrvnet_processEncData(NrvContext& ctx, SessionKeyHandle handle, SecureFunction function, ByteView blob,
                               uint8_t flags, Buffer& output) {
    LogScope log(kNetServiceModule, __func__,
                 {logInt("handle", handle), logInt("function", valueOf(function)), logHex("flags", flags)});
    // Only a key pair comes with a clear header; the other functions are all cryptogram.
    const bool isKeyPair = function == SecureFunction::ImportKeyPair;
    const size_t headerSize = isKeyPair ? kBlobHeaderSize : 0;
    if (blob.size() <= headerSize) return log.leave(VXR_BAD_ARGUMENT);
    NetValue answer;
    const VxResult result = nrvnetInvoke(ctx, kProcessEncData,
                                         {NetArg::byte(handle), NetArg::byte(valueOf(function)),
                                          NetArg::array(blob.subspan(headerSize)), NetArg::byte(flags)},
                                         NetType::ByteArray, answer);
    // An imported key pair lands in the container.
    if (isKeyPair) nrvnet_dropCachedContainer(ctx, blob[0]);
    VX_TRY(log, result);
    output = std::move(answer.bytes);
    return log.leave(VXR_OK);
}

VxResult nrvnet_destroySessionKey(NrvContext& ctx, SessionKeyHandle handle) {
    LogScope log(kNetServiceModule, "nrvnet_setKeyProperty", {logInt("handle", handle)});
    return log.leave(nrvnetInvoke(ctx, kDestroySessionKey, {NetArg::byte(handle)}));
}
