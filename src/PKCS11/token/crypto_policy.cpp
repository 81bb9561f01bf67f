#include "PKCS11/token/crypto_policy.h"

#include "CRYPTO/providers.h"
#include "PKCS11/token/policy_rules.h"
#include "PKCS11/token/token.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/strings.h"

namespace {

// Written once at start-up, and only read afterwards.
constinit PolicyRules policy;

constexpr std::string_view kObsoleteAlgorithms =
    "MD5, RC2, RC4, DES, 2DES, GenericSecret<112, RSA-RAW, RSA<2048, ECC<224, ECB, Sign-SHA1";

constexpr uint32_t kLargestSizeStep = 1024;

struct SizeRange {
    uint32_t keyType;
    uint32_t minSize;
    uint32_t maxSize;
    bool inBytes;
};

constexpr SizeRange kBuiltInRanges[] = {
    {CKK_RSA, 1024, 4096, false}, {CKK_EC, 256, 521, false}, {CKK_GENERIC_SECRET, 8, 2048, false},
    {CKK_RC4, 8, 2048, false},    {CKK_DES, 8, 8, true},     {CKK_DES2, 16, 16, true},
    {CKK_DES3, 24, 24, true},     {CKK_AES, 16, 32, true},   {CKK_HOTP, 20, 32, true},
};

SizeRange builtInRange(uint32_t keyType) {
    const auto* range = std::ranges::find(kBuiltInRanges, keyType, &SizeRange::keyType);
    return range != std::end(kBuiltInRanges) ? *range : SizeRange{keyType, 0, 0, true};
}

// Empty when the setting cannot be read.
PropString readSetting(std::string_view name) {
    PropString value;
    vxPropGetStr(name, value);
    return value;
}

std::string_view keyManagementRules(std::string_view level) {
    if (equalsIgnoreCase(level, "Compatible")) return {};
    if (equalsIgnoreCase(level, "Strict")) return "aes-hwef, 3des-hwef, unwrap-pkcs1, unwrap-cbc";
    return "aes-hwef, 3des-hwef, unwrap-hwall-pkcs1, unwrap-hwall-cbc";
}

void raiseMinimum(KeySizeInfo& info, uint32_t limit) {
    if (limit <= info.minSize) return;
    info.minSize = limit;
    info.step = info.maxSize > limit ? std::min(info.maxSize - limit, kLargestSizeStep) : 0;
}

}  // namespace

void cryptoPolicyInit() {
    const PropString setting = readSetting("Disable-Crypto");
    const std::string_view disabled = equalsIgnoreCase(setting, "Obsolete") ? kObsoleteAlgorithms : setting.view();

    FixedString<2 * PROP_STRING_MAX> text;  // has room for both
    (void)(text.assign(disabled) && text.append(disabled.empty() ? "" : ", ") &&
           text.append(keyManagementRules(readSetting("Key-Management-Security"))));
    policy = parsePolicyRules(text);
}

bool policyAllowsKeyType(uint32_t keyType) {
    return rulesAllowKeyType(policy, keyType);
}

uint32_t policyMinSize(uint32_t keyType) {
    return rulesMinSize(policy, keyType);
}

VxResult getTokenKeySizeInfo(Token& token, uint32_t keyType, KeySizeInfo& info) {
    info = {.keyType = keyType};
    if (!policyAllowsKeyType(keyType)) return CKR_MECHANISM_INVALID;
    const bool cardDescribesKeys = token.model != nullptr && token.model->getKeyInfo != nullptr;
    if (keyType == CKK_EC && !cardDescribesKeys && !eccAvailableCached()) return CKR_MECHANISM_INVALID;

    const SizeRange range = builtInRange(keyType);
    info.minSize = range.minSize;
    info.maxSize = range.maxSize;
    if (!cardDescribesKeys) return VXR_OK;

    VX_TRY(token.model->getKeyInfo(token, info));
    const uint32_t limit = policyMinSize(keyType);
    raiseMinimum(info, range.inBytes ? (limit + 7) / 8 : limit);
    return VXR_OK;
}
