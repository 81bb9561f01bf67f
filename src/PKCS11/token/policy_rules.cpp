/*
 * Turns a policy text into a bounded list of rules and answers from it whether a key type is
 * disabled and which size limit it has. The parser takes one word at a time from a scanner and
 * merges its meaning, found in the keyword table, into the last rule of the list. The queries
 * first translate a PKCS#11 key type into the policy's own numbering, where 0 means that the type
 * is not known.
 */
#include "PKCS11/token/policy_rules.h"

#include "TOOL/base/strings.h"
#include "data/constants.h"

namespace {

// The policy's own numbering of key types.
enum KeyType : uint8_t { Rsa = 1, Ecc, GenericSecret, Des, Des2, Des3, Aes, Rc4, Rc2 };

// The PKCS#11 key type of each, in that order.
constexpr uint32_t kPkcsKeyTypes[] = {CKK_RSA, CKK_EC, CKK_GENERIC_SECRET, CKK_DES, CKK_DES2, CKK_DES3, CKK_AES,
                                      CKK_RC4, CKK_RC2};

// A word sets the fields that its meaning names. A mode may imply a key type.
struct Keyword {
    std::string_view word;
    PolicyRule meaning;
};

constexpr Keyword kKeywords[] = {
    {"RSA", {.keyType = Rsa}},
    {"ECC", {.keyType = Ecc}},
    {"GenericSecret", {.keyType = GenericSecret}},
    {"DES", {.keyType = Des}},
    {"2DES", {.keyType = Des2}},
    {"3DES", {.keyType = Des3}},
    {"AES", {.keyType = Aes}},
    {"RC4", {.keyType = Rc4}},
    {"RC2", {.keyType = Rc2}},
    {"MD5", {.hash = 2}},
    {"SHA1", {.hash = 3}},
    {"SHA2", {.hash = 4}},
    {"ECB", {.mode = 1}},
    {"CBC", {.mode = 2}},
    {"CTR", {.mode = 3}},
    {"CCM", {.mode = 4}},
    {"RAW", {.keyType = Rsa, .mode = 5}},
    {"PKCS1", {.keyType = Rsa, .mode = 6}},
    {"OAEP", {.keyType = Rsa, .mode = 7}},
    {"PSS", {.keyType = Rsa, .mode = 8}},
    {"HMAC", {.keyType = GenericSecret, .mode = 9}},
    {"MAC", {.mode = 10}},
    {"ECDH", {.keyType = Ecc, .mode = 11}},
    {"ECDSA", {.keyType = Ecc, .mode = 12}},
    {"ENCRYPT", {.operation = 0x1}},
    {"DECRYPT", {.operation = 0x2}},
    {"SIGN", {.operation = 0x4}},
    {"VERIFY", {.operation = 0x8}},
    {"WRAP", {.operation = 0x10}},
    {"UNWRAP", {.operation = 0x20}},
    {"DIGEST", {.operation = 0x40}},
    {"GENERATE", {.operation = 0x80}},
    {"CREATE", {.operation = 0x100}},
    {"DERIVE", {.operation = 0x200}},
    {"HWBSO", {.flags = 0x1}},
    {"HWEF", {.flags = 0x2}},
    {"HWALL", {.flags = 0x3}},
    {"VXV", {.flags = 0x4}},
    {"SESSION", {.flags = 0x8}},
};

// No keyword and no key type has this value, so a rule that holds it cannot equal the one a query
// builds.
constexpr uint32_t kMatchesNothing = 0xFFFFFFFF;

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool isWordCharacter(char c) {
    return isDigit(c) || (asciiLower(c) >= 'a' && asciiLower(c) <= 'z');
}

// Takes the pieces of a text off its front, passing over blanks.
class Scanner {
public:
    explicit Scanner(std::string_view text) : rest_(text) {}

    std::string_view word() {
        skipBlanks();
        return takeWhile(isWordCharacter);
    }

    bool accept(char separator) {
        skipBlanks();
        if (!rest_.starts_with(separator)) return false;
        rest_.remove_prefix(1);
        return true;
    }

    // False, with `value` as it was, when no digit follows.
    bool number(uint32_t& value) {
        const std::string_view digits = takeWhile(isDigit);
        if (digits.empty()) return false;
        // Clamped after each digit, so the sum cannot overflow 64 bits however long the number is:
        // 99999999999 gives 2147483647.
        uint64_t sum = 0;
        for (const char digit : digits)
            sum = std::min<uint64_t>(sum * 10 + static_cast<uint64_t>(digit - '0'), INT32_MAX);
        value = static_cast<uint32_t>(sum);
        return true;
    }

private:
    void skipBlanks() {
        takeWhile([](char c) { return c == ' '; });
    }

    std::string_view takeWhile(bool (*belongs)(char)) {
        // Empty when the first character does not belong; the front then stays where it is.
        const std::string_view taken(rest_.begin(), std::ranges::find_if_not(rest_, belongs));
        rest_.remove_prefix(taken.size());
        return taken;
    }

    std::string_view rest_;
};

void applyWord(PolicyRule& rule, std::string_view word) {
    const auto* keyword =
        std::ranges::find_if(kKeywords, [&](const Keyword& k) { return equalsIgnoreCase(k.word, word); });
    if (keyword == std::end(kKeywords)) {
        // An unknown word must not widen the rule: Foo-RSA keeps 0xFFFFFFFF as its operation and
        // so does not disable RSA.
        rule = {kMatchesNothing, kMatchesNothing, kMatchesNothing, kMatchesNothing, 0, rule.flags};
        return;
    }
    // A 0 in the meaning leaves the field alone, so words add up: Sign sets operation 4, then SHA1
    // adds hash 3. Of two words for the same field the later wins, whereas flags accumulate.
    for (const auto field : {&PolicyRule::operation, &PolicyRule::keyType, &PolicyRule::mode, &PolicyRule::hash}) {
        if (keyword->meaning.*field != 0) rule.*field = keyword->meaning.*field;
    }
    rule.flags |= keyword->meaning.flags;
}

// 0 for a key type that the policy does not know.
uint32_t policyKeyType(uint32_t keyType) {
    // The position in the table plus one is the policy's number: CKK_AES stands at index 6 and
    // gives 7, which is Aes.
    const auto* found = std::ranges::find(kPkcsKeyTypes, keyType);
    return found == std::end(kPkcsKeyTypes) ? 0 : static_cast<uint32_t>(found - kPkcsKeyTypes) + Rsa;
}

}  // namespace

// "RC4, Sign-SHA1, RSA<2048" gives three rules: key type 8; operation 4 with hash 3; key type 1
// with size limit 2048.
PolicyRules parsePolicyRules(std::string_view text) {
    PolicyRules rules;
    Scanner in(text);
    bool beginsRule = true;
    for (std::string_view word = in.word(); !word.empty(); word = in.word()) {
        // Neither names anything that could be disabled, and each overrules the rest of the text.
        if (equalsIgnoreCase(word, "ALL") || equalsIgnoreCase(word, "NONE")) return {};
        // True at the start and after a comma, so the list has a last rule before it is used
        // below. When it already holds 64 rules, parsing stops and those are kept.
        if (beginsRule && !rules.push({})) break;

        PolicyRule& rule = rules[rules.size() - 1];
        applyWord(rule, word);
        if (in.accept('<') && !in.number(rule.sizeLimit)) break;

        beginsRule = in.accept(',');
        // A hyphen carries the same rule on; the end of the text or a stray character ends the
        // parse.
        if (!beginsRule && !in.accept('-')) break;
    }
    return rules;
}

bool rulesAllowKeyType(const PolicyRules& rules, uint32_t keyType) {
    // All six fields are compared, so RC4 disables that key type but RC4-ENCRYPT does not. A key
    // type unknown to the policy is allowed.
    const PolicyRule disabling = {.keyType = policyKeyType(keyType)};
    return disabling.keyType == 0 || std::ranges::find(rules, disabling) == rules.end();
}

uint32_t rulesMinSize(const PolicyRules& rules, uint32_t keyType) {
    const uint32_t type = policyKeyType(keyType);
    for (const PolicyRule& rule : rules) {
        // The first limit in the text wins: "RSA<1024, RSA<2048" gives 1024.
        if (type != 0 && rule.keyType == type && rule.sizeLimit != 0) return rule.sizeLimit;
    }
    return 0;
}
