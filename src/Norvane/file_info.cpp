#include "Norvane/file_info.h"

#include <bit>

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

namespace {

// The tags of a SELECT answer's control parameters.
constexpr uint8_t kTagSize = 0x81;
constexpr uint8_t kTagDescriptor = 0x82;
constexpr uint8_t kTagId = 0x83;
constexpr uint8_t kTagStatus = 0x8A;
constexpr uint8_t kTagSecAttr = 0x8C;
constexpr uint8_t kTagSecAttrCtl = 0x9C;

constexpr size_t kMinFcpSize = 6;

// The access modes that this engine knows; other bits of the access-mode byte are not looked at.
constexpr uint8_t kKnownAccessModes = kAccessDelete | kAccessUpdate | kAccessRead;

bool decodeAttribute(ByteView value, SecAttr& attribute) {
    attribute = {};
    return copyBytes(attribute, value);
}

FcpResult decodeFcpRecord(uint8_t tag, ByteView value, FileInfo& info) {
    ByteReader in(value);
    switch (tag) {
        case kTagSize: return in.be16(info.size) ? FcpResult::Ok : FcpResult::InvalidData;
        case kTagDescriptor: return in.u8(info.type) ? FcpResult::Ok : FcpResult::InvalidData;
        case kTagId: return in.be16(info.id) ? FcpResult::Ok : FcpResult::InvalidData;
        case kTagStatus: return in.u8(info.status) ? FcpResult::Ok : FcpResult::InvalidData;
        case kTagSecAttr: return decodeAttribute(value, info.secAttr) ? FcpResult::Ok : FcpResult::InvalidData;
        case kTagSecAttrCtl: return decodeAttribute(value, info.secAttr_CTL) ? FcpResult::Ok : FcpResult::InvalidData;
        default: return FcpResult::InvalidTag;
    }
}

}  // namespace

FileInfoBytes encodeFileInfo(const FileInfo& info) {
    FileInfoBytes bytes{};
    ByteWriter out(bytes);
    out.u8(info.type).le16(info.id).le16(info.size).u8(info.status).bytes(info.secAttr).bytes(info.secAttr_CTL);
    return bytes;
}

FileInfo decodeFileInfo(const FileInfoBytes& bytes) {
    FileInfo info;
    ByteReader in(bytes);
    // The record has room for every field, so none of these reads can fail.
    (void)(in.u8(info.type) && in.le16(info.id) && in.le16(info.size) && in.u8(info.status) &&
           in.copyTo(info.secAttr) && in.copyTo(info.secAttr_CTL));
    return info;
}

FcpResult decodeFcp(ByteView answer, FileInfo& info) {
    if (answer.size() < kMinFcpSize) return FcpResult::InvalidData;
    // The template's own tag is not looked at: cards differ in it.
    ByteReader outer(answer.subspan(1));
    ByteView records;
    if (!outer.u8Prefixed(records)) return FcpResult::InvalidData;

    FileInfo parsed;
    parsed.status = kFileOperational;
    ByteReader in(records);
    while (!in.empty()) {
        uint8_t tag = 0;
        ByteView value;
        if (!in.u8(tag) || !in.u8Prefixed(value)) return FcpResult::InvalidData;
        if (const FcpResult result = decodeFcpRecord(tag, value, parsed); result != FcpResult::Ok) return result;
    }
    info = parsed;
    return FcpResult::Ok;
}

size_t nrv_secAttrLength(const SecAttr& attribute) {
    return 1 + static_cast<size_t>(std::popcount(attribute[0]));
}

VxResult nrv_secAttrGetSC(const SecAttr& attribute, uint8_t accessMode, uint8_t& condition) {
    condition = kConditionNever;
    if (std::popcount(accessMode) > 1) return VXR_BAD_ARGUMENT;
    const uint8_t modes = attribute[0] & kKnownAccessModes;
    if ((modes & accessMode) == 0) return VXR_OK;
    // The conditions follow the access-mode byte in the order of its bits, highest first.
    const auto position = static_cast<uint8_t>(modes & ~(accessMode - 1));
    condition = attribute[static_cast<size_t>(std::popcount(position))];
    return VXR_OK;
}
