/*
 * Talks to the sign-what-you-see reader: fetches its certificates, has it show data for signing,
 * and collects the record of the signature. Certificate requests look in the cache under the
 * reader's serial first, and go to the reader only on a miss. Signing takes two calls,
 * nrv_swysGenSign for the signature itself and then nrv_swysGetSign for the reader's record of it.
 * Requests and answers are made of tagged items, and a signature record is checked for the items
 * it must hold before it is handed out.
 */
#include "Norvane/pin/swys.h"

#include "CRYPTO/mechanisms.h"
#include "Norvane/cert_compression.h"
#include "apdu/exchange.h"
#include "apdu/reader_cache.h"
#include "apdu/reader_features.h"
#include "data/attribute_types.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_special";

// These two choose what SwysGetCertificate returns: the map, or the certificate whose index goes
// along with it.
constexpr uint8_t kCertificateMap = 0x00;
constexpr uint8_t kCertificate = 0x01;
constexpr TlvTag kTagCount = 0xC1;
constexpr TlvTag kTagIndexes = 0xC2;
constexpr size_t kMaxCertificate = 4096;

// The request of a signature: the card's command that the reader sends, what it shows, and the signature's format.
constexpr uint8_t kCardSignCommand[] = {0x00, 0x2A, 0x9E, 0x9A, 0x00};
constexpr TlvTag kTagCardCommand = 0xE7;
constexpr TlvTag kTagShown = 0xE0;
constexpr TlvTag kTagHidden = 0xE1;
constexpr TlvTag kTagCharacterTable = 0xE5;
constexpr TlvTag kTagSignature = 0xE9;
constexpr TlvTag kTagFormat = 0xEA;
constexpr TlvTag kTagFormatFirst = 0xEB;
constexpr TlvTag kTagSignatureRoom = 0xEC;
constexpr TlvTag kTagFormatLast = 0xED;
constexpr uint8_t kFormatLastValue = 0x03;
// Sent to the reader in place of a type or hash that has no code here; nrv_swysGenSign does not
// refuse such a request itself.
constexpr uint8_t kUnknownCode = 0xFF;

// Turns the template's type into the reader's code: 1, 2 and 4 become 0, 1 and 2, while 3 becomes
// 0xFF.
uint8_t typeCode(uint32_t type) {
    switch (type) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        default: return kUnknownCode;
    }
}

uint8_t hashCode(uint32_t mechanism) {
    switch (mechanism) {
        case CKM_SHA_1: return 0;
        case CKM_SHA256: return 1;
        case CKM_SHA512: return 2;
        default: return kUnknownCode;
    }
}

// Unlike an unknown type or hash, an unknown padding has no code to send, so the caller has to
// stop.
std::optional<uint8_t> paddingCode(uint32_t padding) {
    switch (padding) {
        case 0: return 0x00;
        case 1: return 0x42;
        case 2: return 0x41;
        default: return std::nullopt;
    }
}

VxResult askSigningReader(NrvContext& ctx, Apdu& apdu) {
    return ppduTransmit(ctx, apdu, ctx.facts.isPlusCard);
}

VxResult copyItem(ByteView map, TlvTag tag, Buffer* out) {
    // A null `out` means that the caller does not want this item, and then its absence from the
    // map is no error either.
    if (out == nullptr) return VXR_OK;
    ByteView value;
    VX_TRY(tlvFind(map, tag, value));
    return out->assign(value);
}

VxResult readCertificateMap(NrvContext& ctx, const SwysSerial& serial, Buffer& map) {
    // Any failure to read the cache counts as a miss. Writing it below is equally optional: the
    // map from the reader is returned even if it cannot be stored.
    if (swysReadCertMap(ctx, serial, map) == VXR_OK) return VXR_OK;
    Apdu apdu(kClaSwys, Ins::SwysGetCertificate, kCertificateMap, 0, kLeMax);
    VX_TRY(askSigningReader(ctx, apdu));
    VX_TRY(map.assign(apdu.answer()));
    (void)swysWriteCertMap(ctx, serial, map);
    return VXR_OK;
}

// A certificate may come packed as the minidriver's files keep them.
VxResult unpack(ByteView answer, Buffer& certificate) {
    // An answer no longer than the header, or without the mark of a packed certificate, is taken
    // as a plain one and copied unchanged.
    if (answer.size() <= kCompressedHeaderSize || !isCompressedCert(answer)) return certificate.assign(answer);
    // The unpacked size is a little-endian word after the first two bytes: 00 10 there means 4096,
    // the largest accepted, and 01 10 means 4097 and is refused. The check comes before any
    // unpacking, so the answer cannot ask for more room than that.
    ByteReader in(answer.subspan(2));
    uint16_t original = 0;
    if (!in.le16(original) || original > kMaxCertificate) return CKR_HOST_MEMORY;
    return nrv_decompressCert(answer, certificate);
}

// Every item that a signature record must hold.
VxResult checkSignatureRecord(ByteView record, bool withHiddenDigest) {
    // Only the presence of the items matters: `value` is overwritten by each search and never
    // looked at.
    ByteView value;
    VX_TRY(tlvFind(record, kTagCount, value));
    if (withHiddenDigest) VX_TRY(tlvFind(record, kTagIndexes, value));
    VX_TRY(tlvFind(record, kTagSignature, value));
    ByteView format;
    VX_TRY(tlvFind(record, kTagFormat, format));
    // These three are looked for inside the format item, not at the top level of the record.
    for (const TlvTag tag : {kTagFormatFirst, kTagSignatureRoom, kTagFormatLast}) VX_TRY(tlvFind(format, tag, value));
    return VXR_OK;
}

}  // namespace

VxResult nrv_swysGetReaderSerial(NrvContext& ctx, SwysSerial& serial) {
    ReaderConfig cfg;
    Buffer properties;
    VX_TRY(getReaderConfig(ctx, cfg, properties));
    // The blanks must be in place before the value is written over them, so that a short serial
    // always gives the same cache key. The length found is not passed on.
    serial.fill(' ');
    size_t length = 0;
    return tlvGetValueInside(properties, kTagSwysSerial, serial, length);
}

VxResult nrv_swysGetCertificatesMap(NrvContext& ctx, Buffer* count, Buffer* indexes) {
    LogScope log(kModule, __func__);
    SwysSerial serial{};
    VX_TRY(log, nrv_swysGetReaderSerial(ctx, serial));
    Buffer map;
    VX_TRY(log, readCertificateMap(ctx, serial, map));
    VX_TRY(log, copyItem(map, kTagCount, count));
    return log.leave(copyItem(map, kTagIndexes, indexes));
}

VxResult nrv_swysGetCertificate(NrvContext& ctx, uint8_t index, Buffer& certificate) {
    LogScope log(kModule, __func__, {logInt("index", index)});
    SwysSerial serial{};
    VX_TRY(log, nrv_swysGetReaderSerial(ctx, serial));
    if (swysReadCert(ctx, serial, index, certificate) == VXR_OK) return log.leave(VXR_OK);
    Apdu apdu(kClaSwys, Ins::SwysGetCertificate, kCertificate, index, kLeMax);
    VX_TRY(log, askSigningReader(ctx, apdu));
    // Unpacked into a local, so that the cache and the caller both get the unpacked form, and a
    // failure to unpack leaves neither with a partial certificate.
    Buffer unpacked;
    VX_TRY(log, unpack(apdu.answer(), unpacked));
    (void)swysWriteCert(ctx, serial, index, unpacked);
    certificate = std::move(unpacked);
    return log.leave(VXR_OK);
}

VxResult nrv_swysGenSign(NrvContext& ctx, const PkcsTemplate& request, size_t signatureRoom, Buffer& signature) {
    LogScope log(kModule, __func__, {logInt("csignOut", signatureRoom)});
    // The room travels as a 16-bit word further down, so 65535 is the most that can be asked for;
    // beyond that the cast would cut the number.
    if (signatureRoom > UINT16_MAX) return log.leave(CKR_ARGUMENTS_BAD);
    // A template without a type counts as type 1, which is code 0. Without a hash mechanism the
    // code is 0xFF.
    const uint8_t type = typeCode(tmplGetULong(request, VXCKA_SWYS_TYPE, 1));
    const uint8_t hash = hashCode(tmplGetULong(request, VXCKA_SWYS_HASH_MECHANISM, 0));
    // Only the low four bits name a table, so 0x13 selects table 3. With 0 the item is left out of
    // the request altogether.
    const uint8_t characters = tmplGetULong(request, VXCKA_SWYS_CHARTABLE, 0) & 0x0F;

    Apdu apdu(kClaSwys, Ins::SwysGenerateSignature, type, hash, kLeMax);
    apdu.openTag(kTagCardCommand, kCardSignCommand);
    if (characters != 0) apdu.addTagByte(kTagCharacterTable, characters);
    apdu.openTag(kTagShown, tmplGetBytes(request, VXCKA_SWYS_DATA));
    // Looked up by presence, not by content: an attribute that is there but empty still adds the
    // item.
    if (tmplFind(request, VXCKA_SWYS_HIDDEN_DATA) != nullptr) {
        apdu.openTag(kTagHidden, tmplGetBytes(request, VXCKA_SWYS_HIDDEN_DATA));
    }
    apdu.addTagByte(kTagFormatFirst, 0).addTagWord(kTagSignatureRoom, static_cast<uint16_t>(signatureRoom));
    apdu.addTagByte(kTagFormatLast, kFormatLastValue).closeTags();
    VX_TRY(log, askSigningReader(ctx, apdu));
    // A successful status with no data is no signature, and must not reach the caller as an empty
    // one.
    if (apdu.answer().empty()) return log.leave(CKR_FUNCTION_FAILED);
    return log.leave(signature.assign(apdu.answer()));
}

VxResult nrv_swysGetSign(NrvContext& ctx, PkcsTemplate& request) {
    LogScope log(kModule, __func__);
    // The caller has to supply the attribute that receives the record; it is looked for before the
    // reader is asked anything.
    PkcsAttr* result = tmplFind(request, VXCKA_SWYS_SIGN);
    if (result == nullptr) return log.leave(CKR_FUNCTION_FAILED);
    const std::optional<uint8_t> padding = paddingCode(tmplGetULong(request, VXCKA_SWYS_PADDING, 0));
    if (!padding) return log.leave(CKR_FUNCTION_FAILED);
    const auto handle = static_cast<uint8_t>(tmplGetULong(request, VXCKA_HANDLE, 0));
    // Without a type 2 is assumed, so the indexes item is demanded only when the template names
    // type 1.
    const uint32_t type = tmplGetULong(request, VXCKA_SWYS_TYPE, 2);

    Apdu apdu(kClaSwys, Ins::SwysGetSignature, handle, *padding, kLeMax);
    VX_TRY(log, askSigningReader(ctx, apdu));
    VX_TRY(log, checkSignatureRecord(apdu.answer(), type == 1));
    attrPutValue(*result, apdu.answer());
    // The attribute itself keeps the outcome of taking the value, so that is the result of the
    // call.
    return log.leave(result->error);
}
