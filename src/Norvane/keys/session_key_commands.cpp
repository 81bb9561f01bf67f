#include "Norvane/keys/session_key_commands.h"

#include "Norvane/card/card_props.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/engine_calls.h"
#include "Norvane/keys/key_container.h"
#include "Norvane/keys/key_object.h"
#include "Norvane/link/transmit.h"
#include "TOOL/base/byte_reader.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

enum class SessionKeyStep : uint8_t {
    ImportWrapped = 0x01,
    UseSharedKey = 0x02,
    SetChaining = 0x03,
    SetIv = 0x04,
    ImportKeyPair = 0x05,
    Destroy = 0x06,
};

// The card's algorithm references of an unwrapping.
constexpr uint8_t kUnwrapPkcs1 = 0x1A;
constexpr uint8_t kUnwrapOaep = 0x1D;
constexpr uint8_t kFlagsPkcs1 = 2;

constexpr uint8_t kChainingCbc = 0x0D;
constexpr uint8_t kChainingEcb = 0x0E;
constexpr uint8_t kValueCbc = 1;

// A value that the card takes in one byte of length.
constexpr size_t kLongestValue = 254;

// The only flags with which a key pair is taken in.
constexpr uint8_t kKeyPairFlags = 1;

Apdu sessionKeyCommand(const NrvContext& ctx, SessionKeyStep step, int32_t le = kLeMax) {
    Apdu apdu = nrvCommand(ctx, Ins::SessionKey, 0x00, static_cast<uint8_t>(step), le);
    apdu.cla |= kClaProprietary;
    return apdu;
}

VxResult takeHandle(const Apdu& apdu, SessionKeyHandle& handle) {
    if (apdu.answer().empty()) return VXR_BAD_DATA;
    handle = apdu.answer()[0];
    return VXR_OK;
}

// The clear part of an encrypted key pair, as the injection server writes it.
struct KeyPairHeader {
    ContainerIndex container = 0;
    PinId pinId = 0;
    KeySpec keySpec = KeySpec::None;
    uint32_t keySize = 0;
    ByteView cryptogram;
};

VxResult readKeyPairHeader(ByteView blob, KeyPairHeader& header) {
    ByteReader in(blob);
    uint8_t pinId = 0;
    uint8_t keySpec = 0;
    if (!in.u8(header.container) || !in.u8(pinId) || !in.u8(keySpec) || !in.le32(header.keySize)) {
        return CKR_ARGUMENTS_BAD;
    }
    header.pinId = pinId;
    header.keySpec = KeySpec{keySpec};
    header.cryptogram = in.rest();
    if (header.cryptogram.empty() || !isValidPinId(header.pinId) || header.keySize > UINT16_MAX ||
        !(isRsaKeySpec(header.keySpec) || isEcKeySpec(header.keySpec))) {
        return CKR_ARGUMENTS_BAD;
    }
    return VXR_OK;
}

bool slotIsEmpty(const ContainersInfoRecord& record, KeySpec keySpec) {
    const ContainerKeySlot& slot = usageOf(keySpec) == KeyUsage::Signature ? record.signature : record.exchange;
    return !record.is_used || slot.key_spec == KeySpec::None || slot.bit_size == 0;
}

}  // namespace

VxResult nrvmd_importSessionKey(NrvContext& ctx, ContainerIndex index, ByteView wrapped, uint8_t flags,
                                SessionKeyHandle& handle) {
    LogScope log(kModule, __func__,
                 {logInt("ctrIndex", index), logInt("wrapped", wrapped.size()), logHex("flags", flags)});
    if (wrapped.empty()) {
        Apdu apdu = sessionKeyCommand(ctx, SessionKeyStep::UseSharedKey);
        VX_TRY(log, nrvApduSend(ctx, Sm::Case2, apdu));
        VX_TRY(log, takeHandle(apdu, handle));
        log.add({logInt("handle", handle)});
        return log.leave(VXR_OK);
    }
    VX_TRY(log, nrv_checkWritable(ctx));
    if (wrapped.size() > UINT16_MAX / 8) return log.leave(CKR_ARGUMENTS_BAD);
    const KeyIdQuery query = {
        .keySpec = KeySpec::RsaExchange, .keySize = static_cast<uint16_t>(wrapped.size() * 8), .container = index};
    KeyId keyId = 0;
    VX_TRY(log, nrv_getKeyId_md(ctx, query, keyId));

    Apdu apdu = sessionKeyCommand(ctx, SessionKeyStep::ImportWrapped);
    apdu.addByte(keyId).addByte(flags == kFlagsPkcs1 ? kUnwrapPkcs1 : kUnwrapOaep).add(wrapped);
    VX_TRY(log, nrvApduSend(ctx, Sm::Case3, apdu));
    VX_TRY(log, takeHandle(apdu, handle));
    log.add({logInt("handle", handle)});
    return log.leave(VXR_OK);
}

VxResult nrvmd_getKeyProperty([[maybe_unused]] NrvContext& ctx, SessionKeyHandle handle) {
    LogScope log(kModule, __func__, {logInt("handle", handle)});
    return log.leave(SCARD_E_UNSUPPORTED_FEATURE);
}

VxResult nrvmd_setKeyProperty(NrvContext& ctx, SessionKeyHandle handle, SessionKeyProperty property, ByteView value) {
    LogScope log(kModule, __func__, {logInt("handle", handle), logInt("property", valueOf(property))});
    if (value.data() == nullptr || value.size() > kLongestValue) return log.leave(CKR_ARGUMENTS_BAD);
    Apdu apdu = sessionKeyCommand(ctx, SessionKeyStep::SetChaining);
    switch (property) {
        case SessionKeyProperty::ChainingMode:
            apdu.addByte(handle).addByte(value.size() == 1 && value[0] == kValueCbc ? kChainingCbc : kChainingEcb);
            break;
        case SessionKeyProperty::Iv:
            apdu = sessionKeyCommand(ctx, SessionKeyStep::SetIv);
            apdu.addByte(handle).add(value);
            break;
        default: return log.leave(CKR_ARGUMENTS_BAD);
    }
    return log.leave(nrvApduSend(ctx, Sm::Case3, apdu));
}

VxResult nrvmd_processEncData(NrvContext& ctx, SessionKeyHandle handle, SecureFunction function, ByteView blob,
                              uint8_t flags) {
    LogScope log(kModule, __func__,
                 {logInt("handle", handle), logInt("function", valueOf(function)), logHex("flags", flags)});
    if (function != SecureFunction::ImportKeyPair || flags != kKeyPairFlags) return log.leave(CKR_ARGUMENTS_BAD);
    KeyPairHeader header;
    VX_TRY(log, readKeyPairHeader(blob, header));
    log.add({logInt("ctrIndex", header.container), logInt("pinId", header.pinId), logInt("keySpec", header.keySpec),
             logInt("keySize", header.keySize)});

    ContainersInfoRecord record;
    VX_TRY(log, nrv_getContainerInfo(ctx, header.container, record));
    if (nrv_isReadOnlyContainer(record)) return log.leave(VXR_CONTAINER_READ_ONLY);
    const bool wasEmpty = slotIsEmpty(record, header.keySpec);

    const NewKey prepared = {.container = header.container,
                             .role = nrv_pinIdToRole(header.pinId),
                             .creation = KeyCreation::Prepare,
                             .keySize = static_cast<uint16_t>(header.keySize),
                             .keySpec = header.keySpec};
    KeyId keyId = 0;
    VX_TRY(log, nrv_CreateContainer(ctx, prepared, keyId));

    Apdu apdu = sessionKeyCommand(ctx, SessionKeyStep::ImportKeyPair);
    apdu.addByte(handle).addByte(keyId).add(header.cryptogram);
    const VxResult result = nrvApduSend(ctx, Sm::Case3, apdu);
    // Whatever the card made of it, what was known of the key's public half is stale.
    (void)nrv_clearKeyPairObject(ctx, keyId, true);
    if (result != VXR_OK && wasEmpty) {
        // The container is not to keep a key that never got its value.
        (void)ctx.engine->deleteContainerKey(ctx, header.container, usageOf(header.keySpec) == KeyUsage::Signature);
    }
    return log.leave(result);
}

VxResult nrvmd_destroySessionKey(NrvContext& ctx, SessionKeyHandle handle) {
    LogScope log(kModule, __func__, {logInt("handle", handle)});
    Apdu apdu = sessionKeyCommand(ctx, SessionKeyStep::Destroy, kLeNone);
    apdu.addByte(handle);
    return log.leave(nrvApduSend(ctx, Sm::Case3, apdu));
}
