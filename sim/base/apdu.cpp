/*
 * Turns a command's bytes into an Apdu and an answer's bytes into a Response. The parser goes from
 * front to back, and each length decides how the rest is read. It refuses by throwing, so a caller
 * never gets a half-filled command.
 */
#include "base/apdu.h"

namespace sim {
namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kStatusSize = 2;

size_t decodeLe(ByteView field) {
    const size_t value = fromBigEndian(field);
    if (value != 0) return value;
    return field.size() == 1 ? kShortLeMax : kExtendedLeMax;
}

}  // namespace

Apdu parseApdu(ByteView bytes) {
    require(bytes.size() >= kHeaderSize, sw::kWrongLength, "no whole header");
    Apdu apdu{bytes[0], bytes[1], bytes[2], bytes[3]};
    ByteView body = bytes.subspan(kHeaderSize);
    if (body.empty()) return apdu;

    // A lone 00 is a short Le, hence the test of the size. With more behind it, 00 marks extended
    // lengths, because a short Lc is never zero.
    apdu.extended = body.size() > 1 && body[0] == 0;
    if (apdu.extended) body = body.subspan(1);
    const size_t fieldSize = apdu.extended ? 2 : 1;
    require(body.size() >= fieldSize, sw::kWrongLength, "a length field is cut short");
    // More than one length field means data: 02 AA BB 00 gives Lc 2, the data AA BB and an Le of
    // 256.
    if (body.size() > fieldSize) {
        const size_t lc = fromBigEndian(body.first(fieldSize));
        body = body.subspan(fieldSize);
        require(lc > 0 && (body.size() == lc || body.size() == lc + fieldSize), sw::kWrongLength,
                "Lc is not the length of the data");
        apdu.data = copyOf(body.first(lc));
        body = body.subspan(lc);
    }
    if (!body.empty()) apdu.le = decodeLe(body);
    return apdu;
}

void requireParameters(const Apdu& apdu, uint16_t p1p2) {
    require(apdu.p1p2() == p1p2, sw::kWrongParameters, "unknown P1 or P2");
}

void requireDataSize(const Apdu& apdu, size_t size) {
    require(apdu.data.size() == size, sw::kWrongLength, "the data has the wrong length");
}

Response Response::decode(Bytes bytes) {
    // Without two bytes last() would have nothing to point at; an empty answer becomes status
    // 0000.
    if (bytes.size() < kStatusSize) bytes.resize(kStatusSize);
    const auto status = static_cast<uint16_t>(fromBigEndian(ByteView(bytes).last(kStatusSize)));
    bytes.resize(bytes.size() - kStatusSize);
    return {std::move(bytes), status};
}

}  // namespace sim
