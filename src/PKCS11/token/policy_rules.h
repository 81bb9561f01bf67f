// The language in which an administrator switches algorithms off and sets minimum key sizes. Rules are parted by
// commas; the words of one rule are joined by "-", and "<" and a number may follow: "RC4, Sign-SHA1, RSA<2048".
#pragma once

#include <cstdint>
#include <string_view>

#include "TOOL/base/vector.h"

// 0 in a field means that the rule does not name it.
struct PolicyRule {
    uint32_t operation = 0;
    uint32_t keyType = 0;
    uint32_t mode = 0;
    uint32_t hash = 0;
    uint32_t sizeLimit = 0;
    uint32_t flags = 0;

    constexpr bool operator==(const PolicyRule&) const = default;
};

using PolicyRules = BoundedVector<PolicyRule, 64>;

// A malformed text keeps the rules before the fault.
PolicyRules parsePolicyRules(std::string_view text);

// Both take a PKCS#11 key type. Only a rule that names the key type and nothing else disables it.
bool rulesAllowKeyType(const PolicyRules& rules, uint32_t keyType);
uint32_t rulesMinSize(const PolicyRules& rules, uint32_t keyType);  // in bits; 0 for no limit
