// The pin pad: reads a structure of PC/SC part 10, asks the person, and puts what is typed into the card's command.
#include <windows.h>

#include "base/tlv.h"
#include "reader/desk.h"

namespace sim {
namespace {

constexpr uint16_t kTimedOut = 0x6400;
constexpr uint16_t kCancelled = 0x6401;
constexpr uint16_t kEntriesDiffer = 0x6402;
constexpr uint16_t kWrongPinLength = 0x6403;
constexpr uint16_t kBadStructure = 0x6B80;

constexpr uint8_t kAsciiFromFirstByte = 0x82;
constexpr uint8_t kConfirmNewPin = 0x01;
constexpr uint8_t kAskForOldPin = 0x02;
constexpr size_t kDataOffset = 5;

// What lies between the fields that matter here: how entry ends, the messages to show, and the T=1 prologue.
constexpr size_t kVerifyDisplaySize = 8;
constexpr size_t kModifyDisplaySize = 10;

struct Request {
    size_t maxLength = 0;
    size_t minLength = 0;
    std::vector<size_t> offsets;  // into the command's data, one for each PIN
    bool confirmsLast = false;
    Bytes command;
};

void readFormat(Cursor& in) {
    in.take(2);  // time-outs
    require(in.byte() == kAsciiFromFirstByte, kBadStructure, "only ASCII PINs");
    in.byte();  // the block size, which the command's own length overrules
    require(in.byte() == 0, kBadStructure, "no length field is inserted");
}

void readLengths(Cursor& in, Request& request) {
    request.maxLength = in.byte();
    request.minLength = in.byte();
}

void readCommand(Cursor& in, Request& request) {
    request.command = copyOf(in.take(fromLittleEndian(in.take(4))));
    in.expectEnd();
    const Apdu apdu = parseApdu(request.command);
    require(!apdu.extended && apdu.le == 0 && request.offsets.back() < apdu.data.size(), kBadStructure,
            "no room for the PIN");
    require(apdu.ins == ins::kVerify || apdu.ins == ins::kChangeReference || apdu.ins == ins::kResetRetryCounter,
            kBadStructure, "a PIN goes into no other command");
}

Request parseVerify(Cursor in) {
    Request request{.offsets = {0}};
    readFormat(in);
    readLengths(in, request);
    in.take(kVerifyDisplaySize);
    readCommand(in, request);
    return request;
}

Request parseModify(Cursor in) {
    Request request;
    readFormat(in);
    request.offsets = {in.byte(), in.byte()};
    readLengths(in, request);
    const uint8_t confirmation = in.byte();
    request.confirmsLast = (confirmation & kConfirmNewPin) != 0;
    if ((confirmation & kAskForOldPin) == 0) request.offsets.erase(request.offsets.begin());
    require(request.offsets.size() == 1 || request.offsets[0] < request.offsets[1], kBadStructure, "the PINs overlap");
    in.take(kModifyDisplaySize);
    readCommand(in, request);
    return request;
}

uint16_t enter(Desk& desk, Request request) {
    const Person person = desk.ask();
    if (person.action == Person::Action::DriverTimesOut) throw PcscError(ERROR_SEM_TIMEOUT);
    if (person.action == Person::Action::Cancels) return kCancelled;
    const size_t count = request.offsets.size();
    if (person.entries.size() < count) return kTimedOut;

    for (size_t i = 0; i < count; ++i) {
        const Bytes pin = bytesOf(person.entries[i]);
        const size_t end = i + 1 < count ? request.offsets[i + 1] : request.command.size() - kDataOffset;
        if (pin.size() < request.minLength || pin.size() > std::min(request.maxLength, end - request.offsets[i])) {
            return kWrongPinLength;
        }
        overwrite(request.command, kDataOffset + request.offsets[i], pin);
    }
    if (request.confirmsLast && person.entries.back() != person.entries[count - 1]) return kEntriesDiffer;
    return transmitFromReader(desk.card, request.command, desk.probe).status;
}

uint16_t run(Desk& desk, Request (*parse)(Cursor), ByteView structure) {
    Request request;
    try {
        request = parse(Cursor(structure));
    } catch (const Refusal&) {
        return kBadStructure;
    }
    if (request.minLength > request.maxLength || request.maxLength > desk.options.longestPinAccepted)
        return kBadStructure;
    return enter(desk, request);
}

}  // namespace

uint16_t verifyOnPad(Desk& desk, ByteView structure) {
    return run(desk, parseVerify, structure);
}

uint16_t modifyOnPad(Desk& desk, ByteView structure) {
    return run(desk, parseModify, structure);
}

}  // namespace sim
