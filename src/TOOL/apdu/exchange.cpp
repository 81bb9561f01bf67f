#include "TOOL/apdu/exchange.h"

#include "TOOL/base/errors.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "APDU";
constexpr VxResult kAnswerTooShort = 0x80100001;  // SCARD_F_INTERNAL_ERROR
constexpr size_t kPartAnswerLimit = 2000;

constexpr uint8_t kClaMoreParts = 0x10;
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

bool wantsGetResponse(Sw sw) {
    return hasMoreData(sw) || sw1(sw) == kSw1WrongLe;
}

uint8_t getResponseClass(const Apdu& apdu) {
    if (has(apdu.flags, ApduFlags::ChannelOnlyClass)) return apdu.cla & kClaChannelBits;
    return sw1(apdu.sw) == kSw1MoreDataGsm ? kClaGsm : apdu.cla & kClaChannelAndSmBits;
}

VxResult exchangeSingle(CardLink& link, Apdu& apdu) {
    const ScopedValue askedLe(apdu.le, apdu.le);
    VX_TRY(apduTransmit(link, apdu));
    for (int round = 0; sw1(apdu.sw) == kSw1WrongLe; ++round) {
        if (round == kMaxFruitlessRounds) return CKR_DEVICE_ERROR;
        logMessage("APDU returns 0x6C (repeat with correct length)");
        apdu.le = announcedLe(apdu.sw);
        VX_TRY(apduTransmit(link, apdu));
    }
    if (!hasMoreData(apdu.sw)) return VXR_OK;

    VX_TRY(apduSendGetResponse(link, apdu));
    if (apdu.sw == Sw::GarbledOk) {
        logMessage("APDU - change Status to 0x9000", {logHex("pAPDU->status", apdu.sw)});
        apdu.sw = Sw::Ok;
    }
    return VXR_OK;
}

VxResult exchangeChained(CardLink& link, Apdu& apdu) {
    for (ByteView rest = apdu.data(); !rest.empty();) {
        const ByteView piece = atMost(rest, kApduPartSize);
        rest = rest.subspan(piece.size());
        Apdu part(apdu.cla, apdu.ins, apdu.p1, apdu.p2, kLeMax, apdu.flags);
        if (!rest.empty()) part.cla |= kClaMoreParts;
        VX_TRY(apduTransmit(link, part.add(piece), kPartAnswerLimit));

        const bool endsChain = part.sw != Sw::Ok;
        if (wantsGetResponse(part.sw)) VX_TRY(apduSendGetResponse(link, part));
        if (endsChain || !part.answer().empty()) apdu.clearAnswer();
        if (!apdu.appendAnswer(part.answer())) return VXR_GENERAL;
        apdu.sw = part.sw;
        if (endsChain) break;
    }
    return VXR_OK;
}

}  // namespace

VxResult apduTransmit(CardLink& link, Apdu& apdu, size_t answerLimit) {
    LogScope log(kModule, __func__);
    apdu.clearAnswer();
    auto command = Secret<kMaxEncodedCommand>::zeros();
    ByteWriter encoded(command);
    apduEncode(apdu, link.slot.activeProtocol == kProtocolT0, encoded);
    if (!apdu.sendable() || !encoded.ok()) return log.leave(VXR_GENERAL);

    // The default token has no reader, and so nobody who could object.
    if (link.driver == nullptr) {
        apdu.sw = Sw::Ok;
        return log.leave(VXR_OK);
    }

    auto answer = Secret<kMaxAnswerData>::zeros();
    answer.truncate(answerLimit);
    size_t received = 0;
    VX_TRY(log, link.driver->apdu(link.slot, encoded.written(), answer, received));
    if (received < sizeof(Sw) || received > answer.size()) return log.leave(kAnswerTooShort);

    const size_t dataSize = received - sizeof(Sw);
    if (!apdu.appendAnswer(answer.view().first(dataSize))) return log.leave(VXR_GENERAL);
    apdu.sw = makeSw(answer[dataSize], answer[dataSize + 1]);
    if (apdu.sw != Sw::Ok) {
        log.message("APDU", {logHex("status", apdu.sw)});
        setThreadLastError(LastCode::StatusWord, valueOf(apdu.sw));
    }
    return log.leave(VXR_OK);
}

VxResult apduSendGetResponse(CardLink& link, Apdu& apdu) {
    LogScope log(kModule, __func__);
    Apdu part(getResponseClass(apdu), Ins::GetResponse, 0, 0);
    int fruitlessRounds = 0;
    do {
        part.le = announcedLe(apdu.sw);
        VX_TRY(log, apduTransmit(link, part, kPartAnswerLimit));
        if (!apdu.appendAnswer(part.answer())) return log.leave(CKR_HOST_MEMORY);
        apdu.sw = part.sw;
        fruitlessRounds = part.answer().empty() ? fruitlessRounds + 1 : 0;
        if (fruitlessRounds > kMaxFruitlessRounds) return log.leave(CKR_DEVICE_ERROR);
    } while (wantsGetResponse(apdu.sw));
    return log.leave(VXR_OK);
}

VxResult apduExchange(CardLink& link, Apdu& apdu) {
    LogScope log(kModule, __func__);
    apdu.clearAnswer();
    if (!apdu.sendable()) return log.leave(VXR_GENERAL);

    const bool chained = apdu.data().size() > kApduPartSize;
    const VxResult result = chained ? exchangeChained(link, apdu) : exchangeSingle(link, apdu);
    if (result != VXR_OK) apdu.clearAnswer();
    return log.leave(result);
}

VxResult ppduTransmit(CardLink& link, Apdu& apdu, bool isPlusCard) {
    VX_TRY(apduExchange(link, apdu));
    return swysStatusToError(apdu.sw, isPlusCard);
}
