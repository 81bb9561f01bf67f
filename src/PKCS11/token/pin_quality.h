// Which of the token's PIN-quality rules a new PIN breaks, asked before the PIN goes to the card. The rules are those
// of the token's PIN-policy object: the card's own, or one whose values come from the "pq" settings.
#pragma once

#include "PKCS11/token/token.h"
#include "data/template.h"

// The rules, as bits of the mask that selects the checks and of the answer that names the broken ones.
inline constexpr uint32_t VXCKF_PIN_MIN_LEN = 0x1;
inline constexpr uint32_t VXCKF_PIN_MIX_CHARS = 0x2;  // also selects every character-class rule
inline constexpr uint32_t VXCKF_PIN_MAX_AGE = 0x4;
inline constexpr uint32_t VXCKF_PIN_MIN_AGE = 0x8;
inline constexpr uint32_t VXCKF_PIN_WARN_PERIOD = 0x10;
inline constexpr uint32_t VXCKF_PIN_HISTORY = 0x20;
inline constexpr uint32_t VXCKF_PIN_MUST_CHANGE = 0x40;
inline constexpr uint32_t VXCKF_PIN_MAX_REPEATED = 0x100;
inline constexpr uint32_t VXCKF_PIN_FORBIDDEN_NUMBERS = 0x200;
inline constexpr uint32_t VXCKF_PIN_FORBIDDEN_UPPER_CASE = 0x400;
inline constexpr uint32_t VXCKF_PIN_FORBIDDEN_LOWER_CASE = 0x800;
inline constexpr uint32_t VXCKF_PIN_FORBIDDEN_SPECIAL = 0x1000;
inline constexpr uint32_t VXCKF_PIN_ENFORCE_NUMBERS = 0x2000;
inline constexpr uint32_t VXCKF_PIN_ENFORCE_UPPER_CASE = 0x4000;
inline constexpr uint32_t VXCKF_PIN_ENFORCE_LOWER_CASE = 0x8000;
inline constexpr uint32_t VXCKF_PIN_ENFORCE_SPECIAL = 0x10000;
inline constexpr uint32_t VXCKF_PIN_MAX_LEN = 0x20000;
inline constexpr uint32_t VXCKF_PIN_FORBIDDEN_NON_ALPHANUMERIC = 0x40000;
inline constexpr uint32_t VXCKF_PIN_FORBIDDEN_NONASCII = 0x80000;
inline constexpr uint32_t VXCKF_PIN_ENFORCE_NON_ALPHANUMERIC = 0x100000;
inline constexpr uint32_t VXCKF_PIN_ENFORCE_NONASCII = 0x200000;
inline constexpr uint32_t VXCKF_PIN_ENFORCE_ALPHABETIC = 0x400000;
inline constexpr uint32_t VXCKF_PIN_MAX_SEQUENCE = 0x800000;
inline constexpr uint32_t VXCKF_PIN_MAX_ADJACENT = 0x1000000;
inline constexpr uint32_t VXCKF_PIN_ONE_CHR_APPEAR = 0x4000000;

// What a policy says of one class of characters.
inline constexpr uint32_t kCharAllowed = 0;
inline constexpr uint32_t kCharForbidden = 1;
inline constexpr uint32_t kCharRequired = 2;

// A policy's character-class rules, as its attributes give them. In maxRepeated and mixLevel, 0 sets no limit.
struct PinCharRules {
    uint32_t upper = kCharAllowed;
    uint32_t lower = kCharAllowed;
    uint32_t numbers = kCharAllowed;
    uint32_t special = kCharAllowed;
    uint32_t alpha = kCharAllowed;     // any letter; the Norvane cards' rules only
    uint32_t nonAlpha = kCharAllowed;  // characters beyond ASCII; likewise
    uint32_t maxRepeated = 0;
    uint32_t mixLevel = 0;  // how many classes must be present
};

// Both decode the PIN as UTF-8 and stop at a NUL. The classic rules count everything but letters and digits as
// special; the Norvane cards' tell punctuation from characters beyond ASCII.
uint32_t pinQualityClassic(ByteView pin, const PinCharRules& rules);
uint32_t pinQualityNrv(ByteView pin, const PinCharRules& rules);

// The limits of the rules that look at the PIN's bytes; 0 sets none.
struct PinByteRules {
    uint32_t maxAdjacent = 0;
    uint32_t maxSequence = 0;
    uint32_t oneChrAppear = 0;
};

// The byte rules among `mask` that the PIN breaks.
uint32_t pinQualityBytes(ByteView pin, const PinByteRules& rules, uint32_t mask);

// The rules among `mask` that the PIN breaks, by the token's PIN-policy object. The answer is also the thread's last
// PIN-quality result. The rules of age and must-change look at the card's current PIN rather than at `pin`.
uint32_t checkPinQuality(Token& token, ByteView pin, uint32_t mask);
