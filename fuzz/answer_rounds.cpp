// The rounds that complete an answer, over a card that answers from a script: repeats with the Le that 6Cxx names,
// and GET RESPONSE while 61xx or 9Fxx announce more. The first byte holds the command's flags, the second its Le; then
// come the card's answers, each its length in two bytes and its bytes, status word last.
#include "apdu/answer_rounds.h"
#include "TOOL/base/byte_reader.h"
#include "fuzz.h"

namespace {

constexpr VxResult kAnswerTooShort = 0x80100001;
constexpr VxResult kReaderGone = 0x80100017;

class ScriptedCard final : public ApduCarrier {
public:
    explicit ScriptedCard(ByteView script) : script_(script) {}

    VxResult transmit(Apdu& apdu, size_t answerLimit) override {
        apdu.clearAnswer();
        if (apdu.ins == Ins::GetResponse) fuzzExpect(apdu.le == kLeMax || (apdu.le > 0 && apdu.le <= UINT8_MAX));
        uint16_t size = 0;
        ByteView answer;
        if (!script_.be16(size) || !script_.bytes(size, answer)) return kReaderGone;
        if (answer.size() < sizeof(Sw) || answer.size() > answerLimit) return kAnswerTooShort;
        const size_t dataSize = answer.size() - sizeof(Sw);
        if (!apdu.appendAnswer(answer.first(dataSize))) return VXR_GENERAL;
        apdu.sw = makeSw(answer[dataSize], answer[dataSize + 1]);
        return VXR_OK;
    }

private:
    ByteReader script_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    if (input.size() < 2) return 0;
    const auto flags = static_cast<ApduFlags>(input[0] & valueOf(ApduFlags::BerTlv | ApduFlags::ChannelOnlyClass));
    const int32_t le = input[1] == UINT8_MAX ? kLeMax : input[1];
    ScriptedCard card(input.subspan(2));
    Apdu apdu(0x00, Ins::GetData, 0x00, 0xFF, le, flags);

    const VxResult rv = apduAnswerRounds(card, apdu);
    fuzzExpect(apdu.le == le);
    // A completed answer asks for no further round.
    if (rv == VXR_OK) fuzzExpect(!apduWantsGetResponse(apdu.sw));
    return 0;
}
