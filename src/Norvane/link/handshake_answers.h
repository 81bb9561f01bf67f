// The card's answers in a mutual authentication, read without the card: its ephemeral point, its challenge and its
// proof.
#pragma once

#include "CRYPTO/ecc_key.h"
#include "apdu/tlv.h"

// GENERAL AUTHENTICATE carries each side's ephemeral point in these.
inline constexpr TlvTag kTagDynamicData = 0x7C;
inline constexpr TlvTag kTagEphemeralPoint = 0x85;

// The point of a GENERAL AUTHENTICATE answer, 7C { 85 point }. VXR_BAD_DATA for any other form.
VxResult nrvReadEphemeralAnswer(ByteView answer, NrvEccPoint& point);

// A challenge is exactly as long as asked for.
VxResult nrvReadChallengeAnswer(ByteView answer, MutableBytes challenge);

// The signature of an INTERNAL AUTHENTICATE answer, which is the card's ICC id and then a signature of
// `signatureSize` bytes. VXR_BAD_DATA for any other form.
VxResult nrvReadCardProof(ByteView answer, ByteView iccId, size_t signatureSize, ByteView& signature);
