#include "PKCS11/token/pin_quality.h"

#include <algorithm>
#include <array>

#include "PKCS11/token/pin_policy_object.h"
#include "TOOL/base/errors.h"
#include "TOOL/base/utf8.h"
#include "TOOL/base/win32.h"
#include "log/log.h"

namespace {

// The system decides for the characters that ASCII and Latin-1 do not settle.
bool systemUpper(uint32_t codePoint) {
    return codePoint <= 0xFFFF && IsCharUpperW(static_cast<WCHAR>(codePoint)) != FALSE;
}

bool systemLower(uint32_t codePoint) {
    return codePoint <= 0xFFFF && IsCharLowerW(static_cast<WCHAR>(codePoint)) != FALSE;
}

bool isUpper(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c > 0xFF && systemUpper(c));
}

bool isLower(uint32_t c) {
    return (c >= 'a' && c <= 'z') || ((c < 0x80 || c > 0xFF) && systemLower(c) && !systemUpper(c));
}

bool isDigit(uint32_t c) {
    return c >= '0' && c <= '9';
}

bool isPunctuation(uint32_t c) {
    return (c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 127);
}

struct Classes {
    bool upper = false;
    bool lower = false;
    bool numbers = false;
    bool special = false;  // the classic rules' "everything else"
    bool nonAlpha = false;
    bool nonAscii = false;
    uint32_t violations = 0;
};

// Sorts the characters into classes, and applies the limit of repetitions on the way.
Classes classify(ByteView pin, uint32_t maxRepeated) {
    Classes found;
    uint32_t previous = 0;
    uint32_t run = 0;
    for (ByteView rest = pin; !rest.empty();) {
        uint32_t c = 0;
        const size_t size = utf8DecodeChar(rest, &c);
        if (size == 0 || c == 0) break;
        rest = rest.subspan(size);

        const bool upper = isUpper(c);
        const bool lower = isLower(c);
        const bool digit = isDigit(c);
        found.upper |= upper;
        found.lower |= lower;
        found.numbers |= digit;
        found.special |= !upper && !lower && !digit;
        found.nonAlpha |= isPunctuation(c);
        found.nonAscii |= !upper && !lower && !digit && !isPunctuation(c);

        run = run != 0 && c == previous ? run + 1 : 1;
        previous = c;
        if (maxRepeated != 0 && run == maxRepeated + 1) {
            logMessage("VXCKF_PIN_MAX_REPEATED", {logInt("maxRepeated", maxRepeated), logInt("rep", run)});
            found.violations |= VXCKF_PIN_MAX_REPEATED;
        }
    }
    return found;
}

void checkMix(uint32_t present, uint32_t mixLevel, uint32_t& violations) {
    if (mixLevel == 0 || present >= mixLevel) return;
    logMessage("VXCKF_PIN_MIX_CHARS");
    violations |= VXCKF_PIN_MIX_CHARS;
}

// One rule of one class: a bit when the class is present but forbidden, or absent but required.
struct ClassRule {
    uint32_t rule;
    bool present;
    uint32_t forbiddenBit;
    const char* forbiddenName;
    uint32_t requiredBit;
    const char* requiredName;
};

void apply(const ClassRule& c, bool checkForbidden, bool checkRequired, uint32_t& violations) {
    if (checkForbidden && c.rule == kCharForbidden && c.present) {
        logMessage(c.forbiddenName);
        violations |= c.forbiddenBit;
    }
    if (checkRequired && c.rule == kCharRequired && !c.present) {
        logMessage(c.requiredName);
        violations |= c.requiredBit;
    }
}

ClassRule upperRule(const PinCharRules& rules, const Classes& found) {
    return {rules.upper,
            found.upper,
            VXCKF_PIN_FORBIDDEN_UPPER_CASE,
            "VXCKF_PIN_FORBIDDEN_UPPER_CASE",
            VXCKF_PIN_ENFORCE_UPPER_CASE,
            "VXCKF_PIN_ENFORCE_UPPER_CASE"};
}

ClassRule lowerRule(const PinCharRules& rules, const Classes& found) {
    return {rules.lower,
            found.lower,
            VXCKF_PIN_FORBIDDEN_LOWER_CASE,
            "VXCKF_PIN_FORBIDDEN_LOWER_CASE",
            VXCKF_PIN_ENFORCE_LOWER_CASE,
            "VXCKF_PIN_ENFORCE_LOWER_CASE"};
}

ClassRule numbersRule(const PinCharRules& rules, const Classes& found) {
    return {rules.numbers,
            found.numbers,
            VXCKF_PIN_FORBIDDEN_NUMBERS,
            "VXCKF_PIN_FORBIDDEN_NUMBERS",
            VXCKF_PIN_ENFORCE_NUMBERS,
            "VXCKF_PIN_ENFORCE_NUMBERS"};
}

}  // namespace

uint32_t pinQualityClassic(ByteView pin, const PinCharRules& rules) {
    const Classes found = classify(pin, rules.maxRepeated);
    uint32_t violations = found.violations;
    const uint32_t present = uint32_t{found.upper} + found.lower + found.numbers + found.special;
    if (rules.mixLevel != 0 && present < rules.mixLevel) {
        logMessage("Mix", {logInt("gUpper", found.upper), logInt("gLower", found.lower),
                           logInt("gNumbers", found.numbers), logInt("gSpecial", found.special)});
    }
    checkMix(present, rules.mixLevel, violations);

    const ClassRule special = {rules.special,
                               found.special,
                               VXCKF_PIN_FORBIDDEN_SPECIAL,
                               "VXCKF_PIN_FORBIDDEN_SPECIAL",
                               VXCKF_PIN_ENFORCE_SPECIAL,
                               "VXCKF_PIN_ENFORCE_SPECIAL"};
    for (const ClassRule& rule :
         {upperRule(rules, found), lowerRule(rules, found), numbersRule(rules, found), special}) {
        apply(rule, true, true, violations);
    }
    return violations;
}

uint32_t pinQualityNrv(ByteView pin, const PinCharRules& rules) {
    const Classes found = classify(pin, rules.maxRepeated);
    uint32_t violations = found.violations;
    const uint32_t present = uint32_t{found.upper} + found.lower + found.numbers + found.nonAscii + found.nonAlpha;
    if (rules.mixLevel != 0 && present < rules.mixLevel) {
        logMessage("Mix",
                   {logInt("gUpper", found.upper), logInt("gLower", found.lower), logInt("gNumbers", found.numbers),
                    logInt("gNonASCII", found.nonAscii), logInt("gNonAlpha", found.nonAlpha)});
    }
    checkMix(present, rules.mixLevel, violations);

    // The letters' own rules count only where the rule of any letter leaves them room.
    const bool lettersForbidden = rules.alpha == kCharForbidden;
    const bool lettersRequired = rules.alpha == kCharRequired;
    apply(upperRule(rules, found), lettersForbidden, !lettersRequired, violations);
    apply(lowerRule(rules, found), lettersForbidden, !lettersRequired, violations);
    apply({.rule = rules.alpha,
           .present = found.upper || found.lower,
           .requiredBit = VXCKF_PIN_ENFORCE_ALPHABETIC,
           .requiredName = "VXCKF_PIN_ENFORCE_ALPHABETIC"},
          false, true, violations);
    apply(numbersRule(rules, found), true, true, violations);
    apply({rules.special, found.nonAlpha, VXCKF_PIN_FORBIDDEN_NON_ALPHANUMERIC, "VXCKF_PIN_FORBIDDEN_NON_ALPHANUMERIC",
           VXCKF_PIN_ENFORCE_NON_ALPHANUMERIC, "VXCKF_PIN_ENFORCE_NON_ALPHANUMERIC"},
          true, true, violations);
    apply({rules.nonAlpha, found.nonAscii, VXCKF_PIN_FORBIDDEN_NONASCII, "VXCKF_PIN_FORBIDDEN_NONASCII",
           VXCKF_PIN_ENFORCE_NONASCII, "VXCKF_PIN_ENFORCE_NONASCII"},
          true, true, violations);
    return violations;
}

uint32_t pinQualityBytes(ByteView pin, const PinByteRules& rules, uint32_t mask) {
    const bool adjacent = (mask & VXCKF_PIN_MAX_ADJACENT) != 0 && rules.maxAdjacent != 0;
    const bool sequence = (mask & VXCKF_PIN_MAX_SEQUENCE) != 0 && rules.maxSequence != 0;
    const bool appear = (mask & VXCKF_PIN_ONE_CHR_APPEAR) != 0 && rules.oneChrAppear != 0;

    uint32_t violations = 0;
    std::array<uint32_t, 256> counts = {};
    uint32_t repeats = 0;
    uint32_t rising = 1;
    uint32_t falling = 1;
    for (size_t i = 0; i < pin.size(); ++i) {
        const uint8_t c = pin[i];
        if (i > 0) {
            const uint8_t previous = pin[i - 1];
            repeats = c == previous ? repeats + 1 : 0;
            rising = c == previous + 1 ? rising + 1 : 1;
            falling = c + 1 == previous ? falling + 1 : 1;
        }
        if (adjacent && repeats >= rules.maxAdjacent) violations |= VXCKF_PIN_MAX_ADJACENT;
        if (sequence && std::max(rising, falling) > rules.maxSequence) violations |= VXCKF_PIN_MAX_SEQUENCE;
        ++counts[c];
    }
    if (appear && std::ranges::max(counts) > rules.oneChrAppear) violations |= VXCKF_PIN_ONE_CHR_APPEAR;

    for (const auto& [bit, name] : {std::pair{VXCKF_PIN_MAX_ADJACENT, "VXCKF_PIN_MAX_ADJACENT"},
                                    std::pair{VXCKF_PIN_MAX_SEQUENCE, "VXCKF_PIN_MAX_SEQUENCE"},
                                    std::pair{VXCKF_PIN_ONE_CHR_APPEAR, "VXCKF_PIN_ONE_CHR_APPEAR"}}) {
        if ((violations & bit) != 0) logMessage(name);
    }
    return violations;
}

namespace {

// In characters, unless the token takes its PINs as bytes.
size_t pinLength(Token& token, ByteView pin) {
    uint32_t encoding = kCodePageUtf8;
    PkcsObject* info = pkcsFindFeatureObject2(token);
    if (info != nullptr && obGetPinEncoding(info, encoding) == VXR_OK && encoding == 0) {
        return static_cast<size_t>(std::ranges::find(pin, 0) - pin.begin());
    }
    return utf8CharCount(pin);
}

// The token's PIN policy, found once for all the rules of one check.
struct Policy {
    PkcsObject* object;

    uint32_t operator()(AttrType type) const { return obGetAttrULong(object, type); }
};

uint32_t checkCharacters(Token& token, const Policy& attr, ByteView pin) {
    const uint32_t mixChars = attr(VXCKA_PIN_MIX_CHARS);
    PinCharRules rules = {
        .upper = attr(VXCKA_PIN_UPPER_CASE),
        .lower = attr(VXCKA_PIN_LOWER_CASE),
        .numbers = attr(VXCKA_PIN_NUMBERS),
        .special = attr(VXCKA_PIN_SPECIAL),
        .maxRepeated = attr(VXCKA_PIN_MAX_REPEATED),
        .mixLevel = mixChars > 0 ? attr(VXCKA_PIN_MIX_LEVEL) : 0,
    };
    const TokenKind kind = tokenGetDeviceKind(token);
    if (kind != TokenKind::FileSystem && kind != TokenKind::Net) return pinQualityClassic(pin, rules);
    rules.alpha = attr(VXCKA_PIN_ALPHA);
    rules.nonAlpha = attr(VXCKA_PIN_NON_ALPHA);
    return pinQualityNrv(pin, rules);
}

// The age rules, by the age of the PIN that the card holds now.
uint32_t checkAge(Token& token, const Policy& policy, uint32_t mask, bool mustChange) {
    const uint32_t age = pkcsGetFeatureAttr(token, VXCKA_USER_PIN_AGE);
    const uint32_t maxAge = policy(VXCKA_PIN_MAX_AGE);
    uint32_t violations = 0;
    if ((mask & VXCKF_PIN_MAX_AGE) != 0 && maxAge != 0 && age >= maxAge) violations |= VXCKF_PIN_MAX_AGE;
    if ((mask & VXCKF_PIN_MIN_AGE) != 0 && !mustChange) {
        const uint32_t minAge = policy(VXCKA_PIN_MIN_AGE);
        if (minAge != 0 && age < minAge) violations |= VXCKF_PIN_MIN_AGE;
    }
    if ((mask & VXCKF_PIN_WARN_PERIOD) != 0 && maxAge != 0) {
        const uint32_t period = policy(VXCKA_PIN_WARN_PERIOD);
        if (period != 0 && period <= maxAge && age >= maxAge - period && age < maxAge) {
            violations |= VXCKF_PIN_WARN_PERIOD;
        }
    }
    return violations;
}

bool inHistory(Token& token, const Policy& policy, ByteView pin) {
    if (token.model == nullptr || token.model->checkPinHistory == nullptr) return false;
    bool found = false;
    const uint32_t size = policy(VXCKA_PIN_HISTORY_SIZE);
    return token.model->checkPinHistory(token, pin, size, found) == VXR_OK && found;
}

void logViolations(uint32_t violations) {
    constexpr std::pair<uint32_t, const char*> kNames[] = {
        {VXCKF_PIN_MIN_LEN, "VXCKF_PIN_MIN_LEN"},         {VXCKF_PIN_MAX_LEN, "VXCKF_PIN_MAX_LEN"},
        {VXCKF_PIN_MAX_AGE, "VXCKF_PIN_MAX_AGE"},         {VXCKF_PIN_MIN_AGE, "VXCKF_PIN_MIN_AGE"},
        {VXCKF_PIN_WARN_PERIOD, "VXCKF_PIN_WARN_PERIOD"}, {VXCKF_PIN_HISTORY, "VXCKF_PIN_HISTORY"},
        {VXCKF_PIN_MUST_CHANGE, "VXCKF_PIN_MUST_CHANGE"},
    };
    for (const auto& [bit, name] : kNames) {
        if ((violations & bit) != 0) logMessage(name);
    }
}

}  // namespace

uint32_t checkPinQuality(Token& token, ByteView pin, uint32_t mask) {
    const Policy policy{mask != 0 ? obGetPinPolicy(token) : nullptr};
    uint32_t violations = 0;
    bool mustChange = false;
    obAskTokenFlag(token, TokenFlag::UserPinToBeChanged, mustChange);
    if ((mask & VXCKF_PIN_MUST_CHANGE) != 0 && mustChange) violations |= VXCKF_PIN_MUST_CHANGE;

    if ((mask & (VXCKF_PIN_MIN_LEN | VXCKF_PIN_MAX_LEN)) != 0) {
        const size_t length = pinLength(token, pin);
        if ((mask & VXCKF_PIN_MIN_LEN) != 0 && length < policy(VXCKA_PIN_MIN_LEN)) {
            violations |= VXCKF_PIN_MIN_LEN;
        }
        if ((mask & VXCKF_PIN_MAX_LEN) != 0 && length > policy(VXCKA_PIN_MAX_LEN)) {
            violations |= VXCKF_PIN_MAX_LEN;
        }
    }
    if ((mask & VXCKF_PIN_MIX_CHARS) != 0) violations |= checkCharacters(token, policy, pin);
    if ((mask & (VXCKF_PIN_MAX_AGE | VXCKF_PIN_MIN_AGE | VXCKF_PIN_WARN_PERIOD)) != 0) {
        violations |= checkAge(token, policy, mask, mustChange);
    }
    if ((mask & VXCKF_PIN_HISTORY) != 0 && inHistory(token, policy, pin)) violations |= VXCKF_PIN_HISTORY;

    constexpr uint32_t kByteRules = VXCKF_PIN_MAX_ADJACENT | VXCKF_PIN_MAX_SEQUENCE | VXCKF_PIN_ONE_CHR_APPEAR;
    if ((mask & kByteRules) != 0) {
        const PinByteRules rules = {
            .maxAdjacent = policy(VXCKA_PIN_MAX_ADJACENT),
            .maxSequence = policy(VXCKA_PIN_MAX_SEQUENCE),
            .oneChrAppear = policy(VXCKA_PIN_ONE_CHR_APPEAR),
        };
        violations |= pinQualityBytes(pin, rules, mask);
    }
    logViolations(violations);
    recordPinQualityResult(violations);
    return violations;
}
