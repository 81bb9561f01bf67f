#include "Norvane/net/net_answers.h"

#include "TOOL/base/byte_reader.h"

namespace {

constexpr size_t kVersionSize = 4;
constexpr size_t kFreeSpaceCount = 3;
constexpr size_t kKeySizesCount = 4;

// In the card's form of a policy, this value switches a rule off.
constexpr uint8_t kRuleOff = 0xFF;

uint8_t ruleToCard(uint8_t rule) {
    return rule == 0 ? kRuleOff : rule;
}

uint8_t ruleFromCard(uint8_t rule) {
    return rule == kRuleOff ? 0 : rule;
}

}  // namespace

// "7.2.0.0": the digits are the characters at 0, 2, 4 and 6; whatever stands between or after them ("7.2.0.0 SP1") is
// the card's own. A text too short to hold them is no version.
bool nrvnetParseVersion(ByteView text, AppletVersion& version) {
    if (text.size() < 2 * kVersionSize - 1) return false;
    ByteArray<kVersionSize> digits = {};
    for (size_t i = 0; i < kVersionSize; ++i) digits[i] = static_cast<uint8_t>(text[2 * i] - '0');
    version = {digits[0], digits[1], digits[2], digits[3]};
    return true;
}

VxResult nrvnetReadFreeSpace(const NetValue& figures, NetFreeSpace& space) {
    if (figures.numbers.size() != kFreeSpaceCount) return kNetNoValue;
    const uint32_t used = figures.numbers[0];
    const uint32_t all = figures.numbers[1];
    if (used > all) return VXR_BAD_DATA;
    space = {.freeBytes = figures.numbers[2], .freeContainers = all - used, .maxContainers = all};
    return VXR_OK;
}

VxResult nrvnetReadKeySizes(const NetValue& figures, NetKeySizes& sizes) {
    if (figures.numbers.size() != kKeySizesCount) return kNetUnknownAnswer;
    sizes = {figures.numbers[0], figures.numbers[1], figures.numbers[2], figures.numbers[3]};
    return VXR_OK;
}

bool nrvnetDecodeFileProperties(ByteView properties, FileInfo& info) {
    ByteReader in(properties);
    FileInfo decoded;
    if (!in.copyTo(decoded.netAccess) || !in.le16(decoded.size) || !in.empty()) return false;
    info = decoded;
    return true;
}

bool nrvnetFindModulus(ByteView description, KeySpec spec, ByteView& modulus) {
    constexpr uint8_t kKeyType = 0x03;
    constexpr uint8_t kExponent = 0x01;
    constexpr uint8_t kModulus = 0x02;
    constexpr size_t kModulusUnit = 16;
    const ByteView items = description;
    // As the containers' records read them: a key spec of 2 signs, any other exchanges.
    const auto signs = [](uint8_t keySpec) { return keySpec == valueOf(KeySpec::RsaSignature); };
    bool wanted = true;
    size_t at = 0;
    while (at < items.size()) {
        const uint8_t kind = items[at];
        if (kind == kKeyType) {
            if (at + 2 >= items.size()) break;
            wanted = spec == KeySpec::None || signs(items[at + 2]) == signs(valueOf(spec));
            at += 3;
        } else if (kind == kExponent) {
            if (at + 1 >= items.size()) break;
            at += items[at + 1] == 4 ? 6 : 5;
        } else if (kind == kModulus) {
            if (at + 1 >= items.size()) break;
            const size_t size = size_t{items[at + 1]} * kModulusUnit;
            if (size > items.size() - at - 2) break;
            if (wanted) {
                modulus = items.subspan(at + 2, size);
                return true;
            }
            at += 2 + size;
        } else {
            break;
        }
    }
    return false;
}

PinPolicy nrvnetPolicyFromCard(const NetCardPolicy& card) {
    PinPolicy read = {.maxTry = card[0],
                      .minLen = card[1],
                      .maxLen = card[2],
                      .charset = card[3],
                      .oneOfEachCharset = card[10],
                      .mandatoryCharset = card[11],
                      .complexity1 = ruleFromCard(card[4]),
                      .complexity2 = ruleFromCard(card[5]),
                      .isAdjacentAllowed = card[6],
                      .maxSequence = ruleFromCard(card[12]),
                      .maxAdjacent = ruleFromCard(card[13]),
                      .historyNb = card[7],
                      .isUnblock = card[8],
                      .isSSO = card[9]};
    if (read.isAdjacentAllowed == 0) read.maxAdjacent = 1;
    return read;
}

NetCardPolicy nrvnetPolicyToCard(const PinPolicy& policy) {
    return {policy.maxTry,
            policy.minLen,
            policy.maxLen,
            policy.charset,
            ruleToCard(policy.complexity1),
            ruleToCard(policy.complexity2),
            policy.isAdjacentAllowed,
            policy.historyNb,
            policy.isUnblock,
            policy.isSSO,
            policy.oneOfEachCharset,
            policy.mandatoryCharset,
            ruleToCard(policy.maxSequence),
            ruleToCard(policy.maxAdjacent)};
}
