// The card's answers in a mutual authentication: its ephemeral point, its challenge and its proof. The first byte
// chooses the curve, whose size the proof's signature has; the next eight are the ICC id that the card gave earlier;
// the rest is the answer, given to each reader.
#include <array>

#include "Norvane/link/handshake_answers.h"
#include "fuzz.h"

namespace {

constexpr std::array<size_t, 3> kSignatureSizes = {2 * 32, 2 * 48, 2 * 66};
constexpr size_t kIccIdSize = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    if (input.size() < 1 + kIccIdSize) return 0;
    const size_t signatureSize = kSignatureSizes[input[0] % kSignatureSizes.size()];
    const ByteView iccId = input.subspan(1, kIccIdSize);
    const ByteView answer = input.subspan(1 + kIccIdSize);

    NrvEccPoint point;
    if (nrvReadEphemeralAnswer(answer, point) == VXR_OK) {
        fuzzExpect(point.encoded.size() % 2 == 1 && point.encoded[0] == 0x04 && answer[0] == kTagDynamicData);
        fuzzExpect(point.x().size() == point.y().size());
    } else {
        fuzzExpect(point.encoded.empty());
    }

    std::array<uint8_t, kIccIdSize> challenge = {};
    fuzzExpect((nrvReadChallengeAnswer(answer, challenge) == VXR_OK) == (answer.size() == challenge.size()));

    ByteView signature;
    if (nrvReadCardProof(answer, iccId, signatureSize, signature) == VXR_OK) {
        fuzzExpect(signature.size() == signatureSize && fuzzInside(signature, answer));
        fuzzExpect(signature.data() == answer.data() + kIccIdSize);
    }
    return 0;
}
