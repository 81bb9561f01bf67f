#include "apdu/exchange.h"

#include "TOOL/base/errors.h"
#include "apdu/answer_rounds.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "APDU";
constexpr VxResult kAnswerTooShort = 0x80100001;  // SCARD_F_INTERNAL_ERROR

constexpr uint8_t kClaMoreParts = 0x10;

// The answer rounds on the card in the reader, traced.
class LinkCarrier final : public ApduCarrier {
public:
    explicit LinkCarrier(CardLink& link) : link_(link) {}

    VxResult transmit(Apdu& apdu, size_t answerLimit) override { return apduTransmit(link_, apdu, answerLimit); }
    VxResult getResponse(Apdu& apdu) override { return apduSendGetResponse(link_, apdu); }
    void repeatsWithLe() override { logMessage("APDU returns 0x6C (repeat with correct length)"); }
    void takesGarbledOk(Sw sw) override { logMessage("APDU - change Status to 0x9000", {logHex("pAPDU->status", sw)}); }

private:
    CardLink& link_;
};

VxResult exchangeSingle(CardLink& link, Apdu& apdu) {
    LinkCarrier carrier(link);
    return apduAnswerRounds(carrier, apdu);
}

VxResult exchangeChained(CardLink& link, Apdu& apdu) {
    for (ByteView rest = apdu.data(); !rest.empty();) {
        const ByteView piece = atMost(rest, kApduPartSize);
        rest = rest.subspan(piece.size());
        Apdu part(apdu.cla, apdu.ins, apdu.p1, apdu.p2, kLeMax, apdu.flags);
        if (!rest.empty()) part.cla |= kClaMoreParts;
        VX_TRY(apduTransmit(link, part.add(piece), kPartAnswerLimit));

        const bool endsChain = part.sw != Sw::Ok;
        if (apduWantsGetResponse(part.sw)) VX_TRY(apduSendGetResponse(link, part));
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
    LinkCarrier carrier(link);
    return log.leave(apduCollectResponse(carrier, apdu));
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
