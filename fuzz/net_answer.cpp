// Answers of the card's remote invocations. The first byte chooses the type expected; two more, the type's name.
#include "Norvane/net/marshalling.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    // Three bytes are the least that the reads below need; exactly three leave an empty answer.
    if (input.size() < 3) return 0;
    const auto type = static_cast<NetType>(input[0]);
    // The high byte comes first: 0x12 and 0x34 give 0x1234.
    const auto typeHash = static_cast<uint16_t>(input[1] << 8 | input[2]);
    const ByteView answer = input.subspan(3);

    NetValue value;
    std::optional<NetException> raised;
    if (nrvnetUnmarshalReturn(type, answer, value, raised) != VXR_OK) {
        // A refused answer must leave the value as it was constructed, with nothing half read in
        // it.
        fuzzExpect(value.number == 0 && !value.isNull && value.bytes.empty() && value.numbers.empty() &&
                   value.texts.empty());
    }
    if (raised) fuzzExpect(fuzzInside(raised->message, answer) && raised->offset <= answer.size());

    size_t offset = 0;
    // Cleared so that the last check sees only what the second call raised.
    raised.reset();
    if (nrvnetCheckReturnType(answer, typeHash, offset, raised) == VXR_OK) fuzzExpect(offset <= answer.size());
    if (raised) fuzzExpect(fuzzInside(raised->message, answer));
    return 0;
}
