#include "apdu/answer_rounds.h"

#include "TOOL/base/owner.h"

namespace {

constexpr uint8_t kClaGsm = 0xA0;
constexpr uint8_t kClaChannelBits = 0x03;
constexpr uint8_t kClaChannelAndSmBits = 0x07;

// A sound card needs one correction of Le. One that keeps asking for another try, and gives nothing, is given up.
constexpr int kMaxFruitlessRounds = 4;

// The length that a status word announces; 00 stands for 256.
int32_t announcedLe(Sw sw) {
    return sw2(sw) == 0 ? kLeMax : sw2(sw);
}

bool hasMoreData(Sw sw) {
    return sw1(sw) == kSw1MoreData || sw1(sw) == kSw1MoreDataGsm;
}

uint8_t getResponseClass(const Apdu& apdu) {
    if (has(apdu.flags, ApduFlags::ChannelOnlyClass)) return apdu.cla & kClaChannelBits;
    return sw1(apdu.sw) == kSw1MoreDataGsm ? kClaGsm : apdu.cla & kClaChannelAndSmBits;
}

}  // namespace

bool apduWantsGetResponse(Sw sw) {
    return hasMoreData(sw) || sw1(sw) == kSw1WrongLe;
}

VxResult ApduCarrier::getResponse(Apdu& apdu) {
    return apduCollectResponse(*this, apdu);
}

VxResult apduCollectResponse(ApduCarrier& carrier, Apdu& apdu) {
    Apdu part(getResponseClass(apdu), Ins::GetResponse, 0, 0);
    int fruitlessRounds = 0;
    do {
        part.le = announcedLe(apdu.sw);
        VX_TRY(carrier.transmit(part, kPartAnswerLimit));
        if (!apdu.appendAnswer(part.answer())) return CKR_HOST_MEMORY;
        apdu.sw = part.sw;
        fruitlessRounds = part.answer().empty() ? fruitlessRounds + 1 : 0;
        if (fruitlessRounds > kMaxFruitlessRounds) return CKR_DEVICE_ERROR;
    } while (apduWantsGetResponse(apdu.sw));
    return VXR_OK;
}

VxResult apduAnswerRounds(ApduCarrier& carrier, Apdu& apdu) {
    const ScopedValue askedLe(apdu.le, apdu.le);
    VX_TRY(carrier.transmit(apdu, kMaxAnswerData));
    for (int round = 0; sw1(apdu.sw) == kSw1WrongLe; ++round) {
        if (round == kMaxFruitlessRounds) return CKR_DEVICE_ERROR;
        carrier.repeatsWithLe();
        apdu.le = announcedLe(apdu.sw);
        VX_TRY(carrier.transmit(apdu, kMaxAnswerData));
    }
    if (!hasMoreData(apdu.sw)) return VXR_OK;

    VX_TRY(carrier.getResponse(apdu));
    if (apdu.sw == Sw::GarbledOk) {
        carrier.takesGarbledOk(apdu.sw);
        apdu.sw = Sw::Ok;
    }
    return VXR_OK;
}
