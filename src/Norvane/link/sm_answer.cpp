/*
 * Splits a protected answer into the part under the MAC, the MAC itself, the status and the
 * cryptogram, all without checking any key.
 */
#include "Norvane/link/sm_answer.h"

#include "apdu/tlv.h"

bool smParseAnswer(ByteView answer, SmAnswer& parsed) {
    parsed = {};
    ByteReader in(answer);
    Tlv object;
    while (object.tag != kSmTagMac) {
        // Taken before each object is read, so it finally ends just before the MAC's tag.
        parsed.covered = answer.first(answer.size() - in.remaining());
        if (!tlvNext(in, object)) return false;
    }
    parsed.mac = object.value;

    ByteView value;
    if (tlvFind(parsed.covered, kSmTagStatus, value) == VXR_OK && value.size() == sizeof(uint16_t)) {
        parsed.status = makeWord(value[0], value[1]);
    }
    if (tlvFind(parsed.covered, kSmTagCryptogram, value) == VXR_OK) {
        parsed.cryptogram = value;
    } else if (tlvFind(parsed.covered, kSmTagIndicatedCryptogram, value) == VXR_OK && !value.empty()) {
        parsed.cryptogram = value.subspan(1);
    }
    return true;
}
