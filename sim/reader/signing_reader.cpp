// The signing reader: shows data to the person and, once it is accepted, has the card sign.
#include <windows.h>

#include <numeric>

#include "base/tlv.h"
#include "reader/desk.h"

namespace sim {
namespace {

constexpr uint8_t kGetProperties = 0x39;
constexpr uint8_t kGetCertificate = 0x3A;
constexpr uint8_t kGenerateSignature = 0x40;
constexpr uint8_t kGetSignature = 0x41;
constexpr uint8_t kOneCertificate = 0x01;  // P1; without it, the map
constexpr uint8_t kShownAndHidden = 0x00;  // the signature type whose record has the hidden data's digest too

constexpr uint16_t kTimedOut = 0x6400;
constexpr uint16_t kRejected = 0x6553;

constexpr Tag kShownData = 0xE0;
constexpr Tag kHiddenData = 0xE1;
constexpr Tag kCharacterTable = 0xE5;
constexpr Tag kCardCommand = 0xE7;
constexpr Tag kSignature = 0xE9;
constexpr Tag kSignatureFormat = 0xEA;
constexpr Tag kFormatFields[] = {0xEB, 0xEC, 0xED};
constexpr Tag kPropertyList = 0xE2;
constexpr Tag kFirstItem = 0xC1;  // the items of an answer are numbered from here

constexpr uint8_t kLastSignatureType = 2;
constexpr Hash kHashes[] = {Hash::Sha1, Hash::Sha256, Hash::Sha512};
constexpr uint8_t kPaddings[] = {0x00, 0x41, 0x42};
constexpr uint8_t kSigningModes = 0x03;

Bytes items(std::initializer_list<Bytes> values) {
    Bytes list;
    Tag tag = kFirstItem;
    for (const Bytes& value : values) append(list, tlv(tag++, value));
    return list;
}

// Every one-byte item has its two low bits set, which is how a host learns that the reader signs.
Bytes describeReader(const ReaderOptions& options) {
    const Bytes modes = {kSigningModes};
    return tlv(kPropertyList,
               items({bytesOf(options.firmware), modes, modes, bytesOf("1.0"), bytesOf("ende"), bytesOf(options.serial),
                      modes, modes, padded(digest(Hash::Sha1, bytesOf(options.serial)), 16)}));
}

// The map lists the numbers by which the certificates are read, one byte each: the reader's own certificates under
// C1, then its authorities' entries under C2.
Bytes certificate(const ReaderOptions& options, const Apdu& apdu) {
    requireDataSize(apdu, 0);
    const size_t own = options.certificates.size();
    if (apdu.p1 == kOneCertificate) {
        require(apdu.p2 < own + options.authorities.size(), sw::kDataNotFound, "no such certificate");
        return apdu.p2 < own ? options.certificates[apdu.p2] : options.authorities[apdu.p2 - own];
    }
    requireParameters(apdu, 0);
    Bytes numbers(own + options.authorities.size());
    std::iota(numbers.begin(), numbers.end(), 0);
    return items({Bytes(numbers.begin(), numbers.begin() + own), Bytes(numbers.begin() + own, numbers.end())});
}

Response generateSignature(Desk& desk, const Apdu& apdu) {
    require(apdu.p1 <= kLastSignatureType && apdu.p2 < std::size(kHashes), sw::kWrongParameters,
            "unknown type or hash");
    TlvReader in(apdu.data);
    const ByteView command = in.take(kCardCommand);
    require(parseApdu(command).ins == ins::kSecurityOperation, sw::kWrongData, "not a command that signs");
    if (in.nextIs(kCharacterTable)) in.takeByte(kCharacterTable);
    const ByteView shown = in.take(kShownData);
    const ByteView hidden = in.nextIs(kHiddenData) ? in.take(kHiddenData) : ByteView();
    Bytes format;
    for (Tag tag : kFormatFields) append(format, tlv(tag, in.take(tag)));
    in.expectEnd();

    desk.signatureRecord.clear();
    const Person::Action action = desk.ask().action;
    if (action == Person::Action::DriverTimesOut) throw PcscError(ERROR_SEM_TIMEOUT);
    require(action != Person::Action::Cancels, kRejected, "the person rejected the data");
    require(action == Person::Action::Confirms, kTimedOut, "the person did not answer");
    const Response response = transmitFromReader(desk.card, command, desk.probe);
    if (response.status == sw::kOk) {
        const Hash hash = kHashes[apdu.p2];
        const Bytes digests = apdu.p1 == kShownAndHidden ? items({digest(hash, shown), digest(hash, hidden)})
                                                         : items({digest(hash, shown)});
        desk.signatureRecord = join({digests, tlv(kSignature, response.data), tlv(kSignatureFormat, format)});
    }
    return response;
}

}  // namespace

Response runSigningCommand(Desk& desk, const Apdu& apdu) {
    switch (apdu.ins) {
        case kGetProperties:
            requireParameters(apdu, 0);
            requireDataSize(apdu, 0);
            return describeReader(desk.options);
        case kGetCertificate: return certificate(desk.options, apdu);
        case kGenerateSignature: return generateSignature(desk, apdu);
        case kGetSignature:
            requireDataSize(apdu, 0);
            // The reader keeps only the last signature, under the handle 0.
            require(apdu.p1 == 0, sw::kDataNotFound, "no such signature");
            require(std::ranges::count(kPaddings, apdu.p2) != 0, sw::kWrongParameters, "unknown padding");
            require(!desk.signatureRecord.empty(), sw::kConditionsNotSatisfied, "nothing has been signed");
            return desk.signatureRecord;
        default: refuse(sw::kUnknownInstruction, "unknown instruction");
    }
}

}  // namespace sim
