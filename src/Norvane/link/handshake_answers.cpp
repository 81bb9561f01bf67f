/*
 * Accepts the card's handshake answers only in their exact form, and hands out the part that the
 * handshake needs.
 */
#include "Norvane/link/handshake_answers.h"

VxResult nrvReadEphemeralAnswer(ByteView answer, NrvEccPoint& point) {
    ByteView encoded;
    // The search comes first: once it has found a tag, the answer cannot be empty and its first
    // byte may be read.
    if (tlvFindInside(answer, kTagEphemeralPoint, encoded) != VXR_OK || answer[0] != kTagDynamicData) {
        return VXR_BAD_DATA;
    }
    return nrv_eccPoint_fromBytes(point, encoded);
}

VxResult nrvReadChallengeAnswer(ByteView answer, MutableBytes challenge) {
    return answer.size() == challenge.size() && copyBytes(challenge, answer) ? VXR_OK : VXR_BAD_DATA;
}

VxResult nrvReadCardProof(ByteView answer, ByteView iccId, size_t signatureSize, ByteView& signature) {
    if (answer.size() != iccId.size() + signatureSize || !startsWith(answer, iccId)) return VXR_BAD_DATA;
    signature = answer.last(signatureSize);
    return VXR_OK;
}
