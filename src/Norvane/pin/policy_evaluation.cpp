#include "Norvane/pin/policy_evaluation.h"

#include <algorithm>
#include <array>

#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_rolesPP";

using enum PinPolicyStatus;

void logPolicy(const LogScope& log, const PinPolicy& pp) {
    log.message(
        "nrv_checkPP",
        {logInt("pp->maxTry", pp.maxTry), logInt("pp->minLen", pp.minLen), logInt("pp->maxLen", pp.maxLen),
         logHex("pp->charset", pp.charset), logInt("pp->oneOfEachCharset", pp.oneOfEachCharset),
         logHex("pp->mandatoryCharset", pp.mandatoryCharset), logInt("pp->complexity1", pp.complexity1),
         logInt("pp->complexity2", pp.complexity2), logInt("pp->isAdjacentAllowed", pp.isAdjacentAllowed),
         logInt("pp->maxSequence", pp.maxSequence), logInt("pp->maxAdjacent", pp.maxAdjacent),
         logInt("pp->historyNb", pp.historyNb), logInt("pp->isUnblock", pp.isUnblock), logInt("pp->isSSO", pp.isSSO)});
}

// "Any letter" stands for both cases.
void normaliseLetters(PinPolicy& pp) {
    if ((pp.charset & kCharsetLetters) != 0) pp.charset &= ~(kCharsetUpper | kCharsetLower);
}

void normalise(PinPolicy& pp) {
    normaliseLetters(pp);
    pp.mandatoryCharset &= pp.charset;
    if (pp.isAdjacentAllowed == 0) pp.maxAdjacent = 0;
    if (pp.complexity2 != 0 && pp.maxAdjacent != 1 && pp.isAdjacentAllowed != 0 &&
        (pp.maxAdjacent == 0 || pp.maxAdjacent > pp.complexity2)) {
        pp.maxAdjacent = pp.complexity2;
    }
}

bool forbidsRepetition(const PinPolicy& pp) {
    return pp.isAdjacentAllowed == 0 || pp.maxAdjacent == 1;
}

// The classes of the data model, in the order of their bits, with what breaks each.
struct CharClass {
    uint8_t bit;
    PinPolicyStatus forbidden;
    PinPolicyStatus missing;
};

constexpr std::array<CharClass, 6> kClasses = {{
    {kCharsetDigits, DigitForbidden, DigitMissing},
    {kCharsetUpper, UpperForbidden, UpperMissing},
    {kCharsetLower, LowerForbidden, LowerMissing},
    {kCharsetSpecial, SpecialForbidden, SpecialMissing},
    {kCharsetNonAscii, NonAsciiForbidden, NonAsciiMissing},
    {kCharsetLetters, None, LetterMissing},
}};

// The class bit of a byte, without the letters' shared one; 0 for a control character.
uint8_t characterClassOf(uint8_t c) {
    if (c >= '0' && c <= '9') return kCharsetDigits;
    if (c >= 'A' && c <= 'Z') return kCharsetUpper;
    if (c >= 'a' && c <= 'z') return kCharsetLower;
    if (c >= 0x80) return kCharsetNonAscii;
    if (c >= 0x20) return kCharsetSpecial;
    return 0;
}

bool allows(const PinPolicy& pp, uint8_t charClass) {
    const bool isLetter = charClass == kCharsetUpper || charClass == kCharsetLower;
    return (pp.charset & charClass) != 0 || (isLetter && (pp.charset & kCharsetLetters) != 0);
}

struct Scan {
    PinPolicyStatus status = None;
    uint8_t present = 0;  // class bits, letters included
    uint32_t repeatedChars = 0;
    uint32_t highestCount = 0;
};

Scan scan(const PinPolicy& pp, ByteView pin) {
    Scan result;
    std::array<uint32_t, 256> counts = {};
    int previous = -1;
    uint32_t repeats = 0;
    uint32_t ascending = 0;
    uint32_t descending = 0;
    for (const uint8_t c : pin) {
        const uint8_t charClass = characterClassOf(c);
        if (charClass != 0) {
            result.present |= charClass;
            if (charClass == kCharsetUpper || charClass == kCharsetLower) result.present |= kCharsetLetters;
            if (!allows(pp, charClass)) {
                result.status |= std::ranges::find(kClasses, charClass, &CharClass::bit)->forbidden;
            }
        }

        if (c == previous) {
            ++repeats;
            if (forbidsRepetition(pp)) result.status |= Repeated;
        } else {
            repeats = 0;
        }
        if (pp.maxAdjacent != 0 && repeats >= pp.maxAdjacent) result.status |= Adjacent;

        ascending = c == previous + 1 ? ascending + 1 : 1;
        descending = c == previous - 1 ? descending + 1 : 1;
        if (pp.maxSequence != 0 && std::max(ascending, descending) > pp.maxSequence) result.status |= Sequence;

        if (++counts[c] == 2) ++result.repeatedChars;
        result.highestCount = std::max(result.highestCount, counts[c]);
        previous = c;
    }
    return result;
}

// Each group costs the score 5 points once, however many of its bits are set.
constexpr PinPolicyStatus kPenaltyGroups[] = {
    RepeatedChars,
    OneCharTooOften,
    Adjacent | Repeated,
    Sequence,
    DigitMissing | DigitForbidden,
    UpperMissing | UpperForbidden,
    LowerMissing | LowerForbidden,
    SpecialMissing | SpecialForbidden,
    NonAsciiMissing | NonAsciiForbidden,
    LetterMissing,
};

uint32_t score(const PinPolicy& pp, uint8_t required, size_t length, PinPolicyStatus status) {
    int32_t value = 0;
    if (pp.minLen != 0 && length != 0) {
        int32_t rules = (pp.complexity2 != 0) + (pp.complexity1 != 0) + (forbidsRepetition(pp) || pp.maxAdjacent != 0) +
                        (pp.maxSequence != 0);
        for (const CharClass& charClass : kClasses) rules += (required & charClass.bit) != 0;
        const int32_t base = 5 * rules;
        const auto counted = static_cast<int32_t>(std::min<size_t>(length, pp.minLen));
        value = (100 - base) * counted / pp.minLen + base;
    }
    for (const PinPolicyStatus group : kPenaltyGroups) {
        if (has(status, group)) value -= 5;
    }
    // A PIN that breaks more rules than its length earns reaches the bottom and stays there.
    if (value < 0) return 0;
    return value > 95 ? 100 : static_cast<uint32_t>(value);
}

}  // namespace

PinPolicyStatus nrv_checkPP(PinPolicy& policy, ByteView pin, uint32_t* value) {
    LogScope log(kModule, __func__, {logSecretBytes("pin", pin)});
    logPolicy(log, policy);
    if (policy == PinPolicy{}) {
        log.message("Empty policy, skip the check");
        (void)log.leave(VXR_OK);
        return None;
    }

    PinPolicyStatus status = None;
    if (policy.minLen != 0 && !pin.empty() && pin.size() < policy.minLen) status |= TooShort;
    if (policy.maxLen != 0 && pin.size() > policy.maxLen) status |= TooLong;

    normalise(policy);
    const uint8_t required = policy.oneOfEachCharset != 0 ? policy.charset : policy.mandatoryCharset;

    const Scan found = scan(policy, pin);
    status |= found.status;
    for (const CharClass& charClass : kClasses) {
        if ((required & charClass.bit) != 0 && (found.present & charClass.bit) == 0) status |= charClass.missing;
    }
    if (policy.complexity1 != 0 && found.repeatedChars > policy.complexity1) status |= RepeatedChars;
    if (policy.complexity2 != 0 && found.highestCount > policy.complexity2) status |= OneCharTooOften;

    if (value != nullptr) *value = score(policy, required, pin.size(), status);
    log.add({logHex("*pStatus", valueOf(status)), logInt("*pValue", value != nullptr ? *value : 0)});
    (void)log.leave(VXR_OK);
    return status;
}

VxResult nrv_checkMinPP(PinPolicy& policy) {
    LogScope log(kModule, __func__);
    logPolicy(log, policy);
    normaliseLetters(policy);

    // The first rule that a derived value could break.
    const char* refusal = nullptr;
    if (policy.maxLen < 16) {
        refusal = "Decreased maxLen";
    } else if (policy.charset != 31 && policy.charset != 57) {
        refusal = "Missing allowed charset";
    } else if (policy.mandatoryCharset != 0) {
        refusal = "Redundant mandatory charset";
    } else if (forbidsRepetition(policy)) {
        refusal = "Adjacent not allowed";
    } else if (policy.oneOfEachCharset != 0) {
        refusal = "Redundant oneOfEachCharset defined";
    } else if (policy.complexity1 != 0) {
        refusal = "Redundant complexity1 defined";
    } else if (policy.complexity2 != 0) {
        refusal = "Redundant complexity2 defined";
    } else if (policy.maxSequence != 0) {
        refusal = "Redundant maxSequence defined";
    } else if (policy.maxAdjacent != 0) {
        refusal = "Redundant maxAdjacent defined";
    }
    if (refusal == nullptr) return log.leave(VXR_OK);
    log.error(refusal);
    return log.leave(VXR_BAD_DATA);
}

VxResult nrv_checkPinHistory(NrvContext& /*ctx*/, ByteView /*pin*/, uint32_t /*historySize*/, bool& found) {
    found = false;
    return VXR_OK;
}
