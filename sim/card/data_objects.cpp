#include "card/data_objects.h"

#include "base/tlv.h"
#include "card/administrator.h"
#include "card/key_store.h"
#include "card/pin_object.h"

namespace sim {
namespace {

constexpr Tag kIdentification = 0x0103;
constexpr Tag kCplc = 0x9F7F;
constexpr Tag kParameters = 0xDF0A;
constexpr Tag kVersion = 0xDF30;
constexpr Tag kFreeMemory = 0xDF35;
constexpr Tag kPolicyError = 0xDF40;
constexpr Tag kAdministratorCounters = 0xDFA5;

constexpr uint16_t kObjectInData = 0x00FF;
constexpr Tag kPinQuery = 0xA0;
constexpr Tag kPinUpdate = 0xFF20;
constexpr Tag kAdministratorUpdate = 0xA5;

Bytes versionText(const Chip& chip) {
    const auto digit = [](uint8_t value) { return static_cast<uint8_t>('0' + value); };
    const auto [major, minor, build, revision] = chip.applet;
    const auto letter = static_cast<uint8_t>('A' + revision - 1);
    if (chip.isMobile) return {'M', digit(major), '.', digit(minor), '.', digit(build), letter};
    return {digit(major), '.', digit(minor), '.', digit(build), '.', letter};
}

// Only the last of the six, the option byte, means anything to a host.
Bytes parameters(const Chip& chip) {
    return {0x01, 0x05, 0x02, 0x02, 0x40, chip.options};
}

// Older applets count in 15 bits; from 4.5 on, an Le of 7 asks for the true figure.
Bytes freeMemory(const CardImage& image, const Apdu& apdu) {
    constexpr size_t kLongAnswerSize = 7;
    const bool countsInFull = image.chip.applet.major == 4 && image.chip.applet.minor >= 5;
    if (countsInFull && apdu.le == kLongAnswerSize) return bigEndian(image.freeMemory, 4);
    return bigEndian(std::min<uint32_t>(image.freeMemory, INT16_MAX), 2);
}

}  // namespace

bool isManagerObject(uint16_t tag) {
    return tag == kIdentification || tag == kCplc;
}

Response getManagerData(Card& card, const Apdu& apdu) {
    requireDataSize(apdu, 0);
    return apdu.p1p2() == kCplc ? tlv(kCplc, card.image.chip.cplc) : card.image.chip.identification;
}

Response getData(Card& card, const Apdu& apdu) {
    requireDataSize(apdu, 0);
    const Chip& chip = card.image.chip;
    switch (apdu.p1p2()) {
        case kCplc: return tlv(kCplc, chip.cplc);
        case kParameters: return tlv(kParameters, parameters(chip));
        case kVersion: return tlv(kVersion, versionText(chip));
        case kFreeMemory: return tlv(kFreeMemory, freeMemory(card.image, apdu));
        case kPolicyError: return tlv(kPolicyError, {card.applet().lastPolicyError});
        case kAdministratorCounters: return administratorCounters(card);
        default: refuse(sw::kDataNotFound, "no such data object");
    }
}

Response getObject(Card& card, const Apdu& apdu) {
    requireParameters(apdu, kObjectInData);
    if (TlvReader(apdu.data).nextIs(kPinQuery)) return describePin(card, onlyValue(apdu.data, kPinQuery));
    return describeKey(card, apdu);
}

Response putObject(Card& card, const Apdu& apdu) {
    requireParameters(apdu, kObjectInData);
    switch (TlvReader(apdu.data).nextTag()) {
        case kPinUpdate: updatePin(card, apdu, onlyValue(apdu.data, kPinUpdate)); break;
        case kAdministratorUpdate:
            changeAdministratorKey(card, apdu, onlyValue(apdu.data, kAdministratorUpdate));
            break;
        default: putKey(card, apdu);
    }
    return {};
}

}  // namespace sim
