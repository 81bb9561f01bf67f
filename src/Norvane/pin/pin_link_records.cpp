#include "Norvane/pin/pin_link_records.h"

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

namespace {

constexpr size_t kReservedSize = 4;

bool decodeRecord(ByteReader& in, PinLink& link) {
    uint8_t sourceDerivation = 0;
    uint8_t targetDerivation = 0;
    uint8_t state = 0;
    uint8_t sourceRole = 0;
    uint8_t targetRole = 0;
    if (!in.u8(sourceDerivation) || !in.u8(targetDerivation) || !in.u8(state) || !in.u8(sourceRole) ||
        !in.u8(targetRole) || !in.skip(kReservedSize) || !in.le16(link.iterations) || !in.copyTo(link.salt)) {
        return false;
    }
    link.sourceDerivation = static_cast<PinLinkDerivation>(sourceDerivation);
    link.targetDerivation = static_cast<PinLinkDerivation>(targetDerivation);
    link.state = static_cast<PinLinkState>(state);
    link.sourceRole = static_cast<NrvRole>(sourceRole);
    link.targetRole = static_cast<NrvRole>(targetRole);
    return true;
}

void encodeRecord(ByteWriter& out, const PinLink& link) {
    out.u8(valueOf(link.sourceDerivation))
        .u8(valueOf(link.targetDerivation))
        .u8(valueOf(link.state))
        .u8(valueOf(link.sourceRole))
        .u8(valueOf(link.targetRole))
        .fill(0, kReservedSize)
        .le16(link.iterations)
        .bytes(link.salt);
}

bool isEitherPair(const PinLink& link, PinLinkDerivation source, PinLinkDerivation target) {
    return link.sourceDerivation == source && link.targetDerivation == target;
}

}  // namespace

NrvRole PinLink::otherEnd(NrvRole role) const {
    if (sourceRole == role) return targetRole;
    if (targetRole == role) return sourceRole;
    return NrvRole::None;
}

PinLinkFileFault decodePinLinkConfig(ByteView file, PinLinkConfig& config) {
    if (file.size() != kPinLinkFileSize) return PinLinkFileFault::Size;
    ByteReader in(file);
    PinLinkConfig decoded;
    if (!in.u8(decoded.version) || !in.u8(decoded.schema)) return PinLinkFileFault::Size;
    if (decoded.version > kPinLinkVersion) return PinLinkFileFault::Version;
    if (decoded.schema > kPinLinkSchemaCC) return PinLinkFileFault::Schema;
    for (PinLink& link : decoded.links) {
        if (!decodeRecord(in, link)) return PinLinkFileFault::Size;
    }
    config = decoded;
    return PinLinkFileFault::None;
}

ByteArray<kPinLinkFileSize> encodePinLinkConfig(const PinLinkConfig& config) {
    ByteArray<kPinLinkFileSize> file = {};
    ByteWriter out(file);
    out.u8(config.version).u8(config.schema);
    for (const PinLink& link : config.links) encodeRecord(out, link);
    return file;
}

PinLinkMatch nrv_pinLinkEnumTarget(const PinLinkConfig& config, NrvRole targetRole, PinLinkState state,
                                   std::optional<size_t> after) {
    PinLinkMatch match;
    for (size_t index = after ? *after + 1 : 0; index < kPinLinkRecords; ++index) {
        const PinLink& link = config.links[index];
        if (targetRole != NrvRole::All && link.targetRole != targetRole) continue;
        if (state == PinLinkState::Current) {
            if (link.state == PinLinkState::Current) match.index = index;
            if (link.state == PinLinkState::Old) match.old = index;
        } else if (state == PinLinkState::Any || link.state == state) {
            match.index = index;
            return match;
        }
    }
    return match;
}

InvalidLinks nrv_pinLinkGetInvalidRecs(const PinLinkConfig& config, NrvRole role) {
    InvalidLinks found;
    for (size_t index = 0; index < kPinLinkRecords; ++index) {
        const PinLink& link = config.links[index];
        if (!link.isInvalid() || (role != NrvRole::All && !link.involves(role))) continue;
        found.indexes[found.count++] = index;
    }
    return found;
}

bool nrv_pinLinkDerivationsCompatible(NrvRole roleS, NrvRole roleT, const PinLink& current, const PinLink& next) {
    using enum PinLinkDerivation;
    if (isEitherPair(current, Default, Default) || isEitherPair(next, Default, Default)) return true;
    if (current.sourceDerivation == next.sourceDerivation && current.targetDerivation == next.targetDerivation) {
        return true;
    }
    if (roleS == NrvRole::Admin && (current.sourceDerivation == Copy || next.sourceDerivation == Copy)) return true;
    return roleT == NrvRole::Admin && (current.targetDerivation == Copy || next.targetDerivation == Copy);
}
