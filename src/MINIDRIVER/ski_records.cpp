#include "MINIDRIVER/ski_records.h"

#include <algorithm>

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

namespace {

// Every record of the caller begins with this version.
constexpr uint32_t kRecordVersion = 7;

constexpr uint8_t kLastKeySpec = 8;
constexpr uint8_t kLastRsaKeySpec = 2;

constexpr uint8_t kPrivateKeyBlob = 0x07;
constexpr uint32_t kMagicRsa2 = 0x32415352;  // "RSA2"
constexpr uint32_t kSmallestRsaKey = 1024;
constexpr uint32_t kLargestRsaKey = 4096;

// The private elliptic-curve blobs: ECDSA and ECDH on the three curves.
constexpr uint32_t kEcPrivateMagics[] = {0x32534345, 0x34534345, 0x36534345, 0x324B4345, 0x344B4345, 0x364B4345};
// Each of X, Y and D fits this, for every curve that the card knows.
constexpr uint32_t kLargestCoordinate = 80;

constexpr size_t kPublicExponentSize = 4;

// Windows' records have natural alignment: a byte is followed by three of padding before the next number.
bool readPinId(ByteReader& in, uint8_t& pinId) {
    uint32_t value = 0;
    if (!in.le32(value) || value > UINT8_MAX) return false;
    pinId = static_cast<uint8_t>(value);
    return true;
}

bool readRsaBlob(ByteView blob, SkiRequest& request) {
    ByteReader in(blob);
    uint8_t type = 0;
    uint32_t magic = 0;
    uint32_t bits = 0;
    if (!in.u8(type) || !in.skip(7) || !in.le32(magic) || !in.le32(bits) || !in.le32(request.publicExponent)) {
        return false;
    }
    if (type != kPrivateKeyBlob || magic != kMagicRsa2 || bits < kSmallestRsaKey || bits > kLargestRsaKey ||
        bits % 16 != 0) {
        return false;
    }
    const size_t n = bits / 8;
    const size_t h = bits / 16;
    return in.bytes(n, request.modulus) && in.bytes(h, request.prime1) && in.bytes(h, request.prime2) &&
           in.bytes(h, request.exponent1) && in.bytes(h, request.exponent2) && in.bytes(h, request.coefficient) &&
           in.bytes(n, request.privateExponent);
}

bool readEcBlob(ByteView blob, SkiRequest& request) {
    ByteReader in(blob);
    uint32_t magic = 0;
    uint32_t size = 0;
    if (!in.le32(magic) || !in.le32(size) || std::ranges::find(kEcPrivateMagics, magic) == std::end(kEcPrivateMagics)) {
        return false;
    }
    return size != 0 && size <= kLargestCoordinate && in.bytes(size, request.x) && in.bytes(size, request.y) &&
           in.bytes(size, request.d);
}

bool readKeyPair(ByteReader& in, SkiRequest& request) {
    uint32_t keySpec = 0;
    ByteView blob;
    if (!in.u8(request.container) || !in.skip(3) || !readPinId(in, request.pinId) || !in.le32(keySpec) ||
        !in.le32(request.keySize) || !in.le32Prefixed(blob)) {
        return false;
    }
    if (keySpec == 0 || keySpec > kLastKeySpec) return false;
    request.keySpec = static_cast<uint8_t>(keySpec);
    request.keyBlob = blob;
    request.isRsa = keySpec <= kLastRsaKeySpec;
    return request.isRsa ? readRsaBlob(blob, request) : readEcBlob(blob, request);
}

bool readAuthenticate(ByteReader& in, SkiRequest& request) {
    uint32_t flags = 0;
    if (!in.le32(flags) || !readPinId(in, request.authenticatingPinId) ||
        !in.le32Prefixed(request.authenticatingData)) {
        return false;
    }
    request.flags = static_cast<uint8_t>(flags);
    return true;
}

// The authenticating data and the target data follow the fixed part, one after the other.
bool readChange(ByteReader& in, SkiRequest& request) {
    uint32_t flags = 0;
    uint32_t authenticatingSize = 0;
    uint32_t targetSize = 0;
    if (!in.le32(flags) || !readPinId(in, request.authenticatingPinId) || !in.le32(authenticatingSize) ||
        !readPinId(in, request.targetPinId) || !in.le32(targetSize) || !in.le32(request.retryCount)) {
        return false;
    }
    request.flags = static_cast<uint8_t>(flags);
    return in.bytes(authenticatingSize, request.authenticatingData) && in.bytes(targetSize, request.targetData);
}

ByteWriter& reversed(ByteWriter& out, ByteView part) {
    for (size_t i = part.size(); i > 0; --i) out.u8(part[i - 1]);
    return out;
}

size_t keyPartsSize(const SkiRequest& request) {
    if (!request.isRsa) return request.x.size() + request.y.size() + request.d.size();
    return 5 * request.prime1.size() + 2 * request.modulus.size() + kPublicExponentSize;
}

void writeKeyPair(const SkiRequest& request, ByteWriter& out) {
    out.u8(request.container).u8(request.pinId).u8(request.keySpec).le32(request.keySize);
    out.le32(static_cast<uint32_t>(keyPartsSize(request)));
    if (!request.isRsa) {
        out.bytes(request.x).bytes(request.y).bytes(request.d);
        return;
    }
    for (const ByteView part : {request.prime1, request.prime2, request.coefficient, request.exponent1,
                                request.exponent2, request.privateExponent, request.modulus}) {
        reversed(out, part);
    }
    out.be32(request.publicExponent);
}

}  // namespace

VxResult skiReadRequest(SecureFunction function, ByteView input, SkiRequest& request) {
    request = {.function = function};
    ByteReader in(input);
    uint32_t version = 0;
    if (!in.le32(version) || version != kRecordVersion) return VXR_BAD_ARGUMENT;
    bool read = false;
    switch (function) {
        case SecureFunction::ImportKeyPair: read = readKeyPair(in, request); break;
        case SecureFunction::Authenticate: read = readAuthenticate(in, request); break;
        case SecureFunction::ChangeAuthenticator: read = readChange(in, request); break;
    }
    return read ? VXR_OK : VXR_BAD_ARGUMENT;
}

size_t skiRecordSize(const SkiRequest& request) {
    switch (request.function) {
        case SecureFunction::ImportKeyPair: return kSkiKeyPairHeader + 4 + keyPartsSize(request);
        case SecureFunction::Authenticate: return 6 + request.authenticatingData.size();
        case SecureFunction::ChangeAuthenticator:
            return 15 + request.authenticatingData.size() + request.targetData.size();
    }
    return 0;
}

bool skiWriteRecord(const SkiRequest& request, MutableBytes out) {
    ByteWriter writer(out);
    const auto size = [](ByteView data) { return static_cast<uint32_t>(data.size()); };
    switch (request.function) {
        case SecureFunction::ImportKeyPair: writeKeyPair(request, writer); break;
        case SecureFunction::Authenticate:
            writer.u8(request.flags).u8(request.authenticatingPinId).le32(size(request.authenticatingData));
            writer.bytes(request.authenticatingData);
            break;
        case SecureFunction::ChangeAuthenticator:
            writer.u8(request.flags).u8(request.authenticatingPinId).le32(size(request.authenticatingData));
            writer.u8(request.targetPinId).le32(size(request.targetData)).le32(request.retryCount);
            writer.bytes(request.authenticatingData).bytes(request.targetData);
            break;
    }
    return writer.ok() && writer.size() == skiRecordSize(request);
}

SkiKeyParts skiKeyParts(const SkiRequest& request, ByteView record) {
    SkiKeyParts parts{};
    if (request.function != SecureFunction::ImportKeyPair) return parts;
    const size_t h = request.prime1.size();
    const size_t n = request.modulus.size();
    const size_t c = request.x.size();
    const SkiKeyParts rsa = {{{"Prime1", "Prime1 (big-endian)", {}},
                              {"Prime2", "Prime2 (big-endian)", {}},
                              {"Coefficient", "Coefficient (big-endian)", {}},
                              {"Exponent1", "Exponent1 (big-endian)", {}},
                              {"Exponent2", "Exponent2 (big-endian)", {}},
                              {"PrivExp", "Private Exponent (big-endian)", {}},
                              {"Modulus", "Modulus (big-endian)", {}}}};
    const SkiKeyParts ec = {{{"X", "X (big-endian)", {}}, {"Y", "Y (big-endian)", {}}, {"D", "D (big-endian)", {}}}};
    const size_t rsaSizes[] = {h, h, h, h, h, n, n};
    const size_t ecSizes[] = {c, c, c, 0, 0, 0, 0};
    const SkiKeyParts& names = request.isRsa ? rsa : ec;
    const size_t* sizes = request.isRsa ? rsaSizes : ecSizes;
    ByteReader in(record);
    if (!in.skip(kSkiKeyPairHeader + 4)) return parts;
    for (size_t i = 0; i < parts.size() && names[i].name != nullptr; ++i) {
        ByteView value;
        if (!in.bytes(sizes[i], value)) return {};
        parts[i] = {names[i].name, names[i].description, value};
    }
    return parts;
}
