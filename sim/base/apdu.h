// Command and response APDUs of ISO 7816-4.
#pragma once

#include "base/bytes.h"
#include "base/status.h"

namespace sim {

namespace cla {
inline constexpr uint8_t kIso = 0x00;
inline constexpr uint8_t kProprietary = 0x80;
inline constexpr uint8_t kChained = 0x10;
inline constexpr uint8_t kSecure = 0x0C;
}  // namespace cla

namespace ins {
inline constexpr uint8_t kVerify = 0x20;
inline constexpr uint8_t kVerifyOdd = 0x21;
inline constexpr uint8_t kManageEnvironment = 0x22;
inline constexpr uint8_t kChangeReference = 0x24;
inline constexpr uint8_t kSecurityOperation = 0x2A;
inline constexpr uint8_t kResetRetryCounter = 0x2C;
inline constexpr uint8_t kGenerateKeyPair = 0x46;
inline constexpr uint8_t kExternalAuthenticate = 0x82;
inline constexpr uint8_t kGetChallenge = 0x84;
inline constexpr uint8_t kGeneralAuthenticate = 0x86;
inline constexpr uint8_t kInternalAuthenticate = 0x88;
inline constexpr uint8_t kSelect = 0xA4;
inline constexpr uint8_t kCheckApplet = 0xA6;
inline constexpr uint8_t kReadBinary = 0xB0;
inline constexpr uint8_t kGetResponse = 0xC0;
inline constexpr uint8_t kInvoke = 0xC2;
inline constexpr uint8_t kGetData = 0xCA;
inline constexpr uint8_t kGetDataOdd = 0xCB;
inline constexpr uint8_t kSessionKey = 0xD4;
inline constexpr uint8_t kUpdateBinary = 0xD6;
inline constexpr uint8_t kPutData = 0xDB;
inline constexpr uint8_t kCreateFile = 0xE0;
inline constexpr uint8_t kDeleteFile = 0xE4;
inline constexpr uint8_t kDeleteKey = 0xEB;
}  // namespace ins

inline constexpr uint16_t kSelectByName = 0x0400;  // P1 and P2

// What an Le field of zero asks for.
inline constexpr size_t kShortLeMax = 256;
inline constexpr size_t kExtendedLeMax = 65536;

struct Apdu {
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    Bytes data;
    size_t le = 0;  // 0: no Le field
    bool extended = false;
    bool secure = false;  // came wrapped

    uint16_t p1p2() const { return p1 << 8 | p2; }
    Bytes header() const { return {cla, ins, p1, p2}; }
    bool wantsAll() const { return le == (extended ? kExtendedLeMax : kShortLeMax); }
};

// Refuses with 6700 what is none of the seven cases.
Apdu parseApdu(ByteView bytes);

void requireParameters(const Apdu& apdu, uint16_t p1p2);
void requireDataSize(const Apdu& apdu, size_t size);

struct Response {
    Response(Bytes bytes = {}, uint16_t word = sw::kOk) : data(std::move(bytes)), status(word) {}
    Response(const Refusal& why) : status(why.status), refusal(why.reason) {}

    // From data followed by a status word; missing bytes count as zero.
    static Response decode(Bytes bytes);
    Bytes encode() const { return join({data, bigEndian(status, 2)}); }

    Bytes data;
    uint16_t status;
    const char* refusal = "";  // for the tests: why the card said no
};

}  // namespace sim
