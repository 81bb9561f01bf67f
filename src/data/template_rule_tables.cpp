// The rule tables: the attributes of each kind of object, the most general lists first.
#include "data/template_rules.h"

namespace {

using enum AttrRuleFlags;

// CreateNeeds never turns a template down here. addIfMissing writes CKA_CLASS from the kind before
// it looks at the required flags, and checkGiven refuses a given class that differs from the
// kind's.
constexpr AttrRule kObjectRules[] = {
    {CKA_CLASS, CreateNeeds},
};
// The root of the chains. Its null link ends the walks in tmplRuleFor and pkcsValidateTemplate.
// The other lists each link to one declared above them, so a chain cannot loop.
constexpr AttrRuleList kObject{kObjectRules, nullptr};

// An attribute without flags may be given or left out. A missing CKA_TOKEN is added as a query,
// without a value, while a missing CKA_MODIFIABLE is added as true.
constexpr AttrRule kStorageRules[] = {
    {CKA_TOKEN, None},       {CKA_PRIVATE, None}, {CKA_MODIFIABLE, DefaultTrue}, {VXCKA_DESTROYABLE, DefaultTrue},
    {CKA_LABEL, Changeable},
};
// Lookup starts with the kind's own list and ends with the general ones, and the first rule found
// for a type decides. A rule for CKA_LABEL in a key list would therefore win over the one here.
constexpr AttrRuleList kStorage{kStorageRules, &kObject};

// CKA_VALUE is optional for data objects, and being Changeable it stays out of the cache. A
// certificate's CKA_VALUE is needed on creation and may be cached.
constexpr AttrRule kDataRules[] = {
    {CKA_APPLICATION, Changeable},
    {CKA_OBJECT_ID, Changeable},
    {CKA_VALUE, Changeable},
    {VXCKA_PIN_ROLE_ID, NoDefault},
};
constexpr AttrRuleList kData{kDataRules, &kStorage};

// Rules are applied in the order listed. A create template that holds just CKA_VALUE gets its
// certificate type filled in and then fails at CKA_SUBJECT with CKR_TEMPLATE_INCOMPLETE. The
// issuer and serial number may be left out, and queries are added for them instead.
constexpr AttrRule kCertificateRules[] = {
    {CKA_CERTIFICATE_TYPE, CreateNeeds},
    {CKA_CERTIFICATE_CATEGORY, None},
    {CKA_START_DATE, Changeable},
    {CKA_END_DATE, Changeable},
    {CKA_SUBJECT, CreateNeeds | Computed},
    {CKA_ID, Changeable},
    {CKA_ISSUER, Computed},
    {CKA_SERIAL_NUMBER, Computed},
    {CKA_VALUE, CreateNeeds},
    {CKA_URL, None},
    {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, None},
    {CKA_HASH_OF_ISSUER_PUBLIC_KEY, None},
    {CKA_JAVA_MIDP_SECURITY_DOMAIN, Changeable},
    {CKA_TRUSTED, Changeable},
    {CKA_CHECK_VALUE, Computed},
    {VXCKA_IDENTRUS_IDENTITY_KEY, None},
    {VXCKA_IDENTRUS_UTILITY_KEY, None},
    {VXCKA_CERTIFICATE_FNAME, Changeable},
    {VXCKA_CERTIFICATE_ARCHIVED, Changeable},
    {VXCKA_FILE_ID, CreateForbids},
    {VXCKA_CAPI_KEY_CONTAINER, Changeable},
    {VXCKA_CONTAINER_INDEX, NoDefault},
    {VXCKA_DEVICE_OBJECT, None},
    {VXCKA_PIN_ROLE_ID, NoDefault},
};
// The chain bypasses kKey, which is why CKA_ID and the two dates are repeated above. A type found
// just in the key lists, such as CKA_DERIVE, is refused for a certificate with
// CKR_ATTRIBUTE_TYPE_INVALID.
constexpr AttrRuleList kCertificate{kCertificateRules, &kStorage};

// CKA_LOCAL and CKA_KEY_GEN_MECHANISM are forbidden in both uses, so a caller cannot claim how a
// key came about; queries are added for them. CKA_KEY_TYPE behaves like CKA_CLASS: a missing one
// is filled in from the kind's subtype, and a given one must match it.
constexpr AttrRule kKeyRules[] = {
    {CKA_KEY_TYPE, CreateNeeds},
    {CKA_ID, Changeable},
    {CKA_START_DATE, Changeable},
    {CKA_END_DATE, Changeable},
    {CKA_DERIVE, Changeable},
    {CKA_ALLOWED_MECHANISMS, Computed},
    {CKA_KEY_GEN_MECHANISM, CreateForbids | GenerateForbids | Computed},
    {CKA_LOCAL, CreateForbids | GenerateForbids},
};
// Public, private, secret and OTP keys all chain to this list, so a rule added here reaches every
// one of them. An attribute that fits just some, such as CKA_SUBJECT, belongs in the narrower
// lists.
constexpr AttrRuleList kKey{kKeyRules, &kStorage};

// The four uses marked DefaultTrue are written as true when they are missing. A caller who wants a
// key that cannot wrap has to give CKA_WRAP as false, since an attribute that is already there is
// left alone.
constexpr AttrRule kPublicKeyRules[] = {
    {CKA_SUBJECT, Changeable},
    {CKA_ENCRYPT, Changeable | DefaultTrue},
    {CKA_VERIFY, Changeable | DefaultTrue},
    {CKA_VERIFY_RECOVER, Changeable | DefaultTrue},
    {CKA_WRAP, Changeable | DefaultTrue},
    {CKA_WRAP_TEMPLATE, Computed},
    {CKA_TRUSTED, Changeable},
};
constexpr AttrRuleList kPublicKey{kPublicKeyRules, &kKey};

// Creation takes the modulus itself, generation takes its size. When creating, CKA_MODULUS and
// CKA_PUBLIC_EXPONENT are needed. When generating, CKA_MODULUS is refused and CKA_MODULUS_BITS is
// needed, while a missing CKA_PUBLIC_EXPONENT just leads to a query.
constexpr AttrRule kRsaPublicKeyRules[] = {
    {CKA_MODULUS, CreateNeeds | GenerateForbids},
    {CKA_MODULUS_BITS, GenerateNeeds | Computed},
    {CKA_PUBLIC_EXPONENT, CreateNeeds},
    {VXCKA_IDENTRUS_IDENTITY_KEY, Computed},
    {VXCKA_IDENTRUS_UTILITY_KEY, Computed},
    {VXCKA_FILE_ID, CreateForbids | GenerateForbids},
    {VXCKA_FILE_ID_PUBLIC_KEY, CreateForbids | GenerateForbids},
    {VXCKA_KSP, Changeable},
    {VXCKA_ALWAYS_LOGIN_USER, Changeable},
    {VXCKA_CERTIFICATE_FNAME, Changeable},
    {VXCKA_CERTIFICATE_ARCHIVED, Changeable},
    {VXCKA_CAPI_KEY_CONTAINER, Changeable},
    {VXCKA_CONTAINER_INDEX, NoDefault},
    {VXCKA_KEY_TOUCH_SENSE_PROTECT, CreateForbids | GenerateForbids | NoDefault},
    {VXCKA_PIN_ROLE_ID, NoDefault},
};
// The chain runs from here through kPublicKey, kKey and kStorage to kObject. A lookup of CKA_LABEL
// passes the first three lists without a match and ends in kStorage.
constexpr AttrRuleList kRsaPublicKey{kRsaPublicKeyRules, &kPublicKey};

// The curve is needed in both uses. The point is needed on creation but refused on generation,
// where it is part of the result.
constexpr AttrRule kEcPublicKeyRules[] = {
    {CKA_EC_PARAMS, CreateNeeds | GenerateNeeds},
    {CKA_EC_POINT, CreateNeeds | GenerateForbids},
    {VXCKA_KEY_TOUCH_SENSE_PROTECT, CreateForbids | GenerateForbids | NoDefault},
    {VXCKA_PIN_ROLE_ID, NoDefault},
    {VXCKA_CONTAINER_INDEX, NoDefault},
    {VXCKA_CAPI_KEY_CONTAINER, Changeable},
};
constexpr AttrRuleList kEcPublicKey{kEcPublicKeyRules, &kPublicKey};

// CKA_ALWAYS_SENSITIVE is forbidden to callers and yet DefaultTrue. The flags do not clash:
// checkGiven refuses one that was given, and addIfMissing adds it as true afterwards, when the
// checks are over. CKA_NEVER_EXTRACTABLE has no such default and is added as a query.
constexpr AttrRule kPrivateKeyRules[] = {
    {VXCKA_IMPORT_PIN, Sensitive},
    {VXCKA_2NDAUTH_PIN, Sensitive},
    {VXCKA_ALWAYS_LOGIN_USER, Changeable},
    {VXCKA_SECURE_IMPORT, GenerateForbids},
    {CKA_SUBJECT, Changeable},
    {CKA_SENSITIVE, Changeable | DefaultTrue},
    {CKA_DECRYPT, Changeable | DefaultTrue},
    {CKA_SIGN, Changeable | DefaultTrue},
    {CKA_SIGN_RECOVER, Changeable | DefaultTrue},
    {CKA_UNWRAP, Changeable | DefaultTrue},
    {CKA_EXTRACTABLE, Changeable},
    {CKA_ALWAYS_SENSITIVE, CreateForbids | GenerateForbids | DefaultTrue},
    {CKA_NEVER_EXTRACTABLE, CreateForbids | GenerateForbids},
    {CKA_ALWAYS_AUTHENTICATE, Computed},
    {CKA_UNWRAP_TEMPLATE, Computed},
    {CKA_WRAP_WITH_TRUSTED, None},
    {VXCKA_PIN_ROLE_ID, NoDefault},
};
// CKA_PRIVATE comes from kStorage, where it has no default. pkcsValidateTemplate deals with its
// value for private keys after the rules have run.
constexpr AttrRuleList kPrivateKey{kPrivateKeyRules, &kKey};

// Creation needs all eight RSA components, so leaving out just CKA_COEFFICIENT gives
// CKR_TEMPLATE_INCOMPLETE. Generation refuses each of them. Six are Sensitive and stay out of the
// cache, while CKA_MODULUS and CKA_PUBLIC_EXPONENT may be cached.
constexpr AttrRule kRsaPrivateKeyRules[] = {
    {CKA_MODULUS, CreateNeeds | GenerateForbids},
    {CKA_PUBLIC_EXPONENT, CreateNeeds | GenerateForbids},
    {CKA_PRIVATE_EXPONENT, CreateNeeds | GenerateForbids | Sensitive},
    {CKA_PRIME_1, CreateNeeds | GenerateForbids | Sensitive},
    {CKA_PRIME_2, CreateNeeds | GenerateForbids | Sensitive},
    {CKA_EXPONENT_1, CreateNeeds | GenerateForbids | Sensitive},
    {CKA_EXPONENT_2, CreateNeeds | GenerateForbids | Sensitive},
    {CKA_COEFFICIENT, CreateNeeds | GenerateForbids | Sensitive},
    {VXCKA_USAGE_COUNTER, Changeable},
    {VXCKA_FILE_ID, CreateForbids | GenerateForbids},
    {VXCKA_FILE_ID_PRIVATE_KEY, CreateForbids | GenerateForbids},
    {VXCKA_IDENTRUS_IDENTITY_KEY, Computed},
    {VXCKA_IDENTRUS_UTILITY_KEY, Computed},
    {VXCKA_IDSIGN, CreateForbids | GenerateForbids},
    {VXCKA_IDENTRUS_IDENTITY_PROTECT, CreateForbids | GenerateForbids},
    {VXCKA_KSP, Changeable},
    {VXCKA_CERTIFICATE_FNAME, Changeable},
    {VXCKA_CERTIFICATE_ARCHIVED, Changeable},
    {VXCKA_CAPI_KEY_CONTAINER, Changeable},
    {VXCKA_CONTAINER_INDEX, CreateNeeds | GenerateNeeds | NoDefault},
    {VXCKA_KEY_TOUCH_SENSE_PROTECT, CreateForbids | GenerateForbids | NoDefault},
    {VXCKA_CAPI_KEYSIGNATURE, Computed},
};
// CKA_MODULUS_BITS is nowhere in this chain. The size of a generated pair goes into the public
// key's template, and giving it for the private key fails with CKR_ATTRIBUTE_TYPE_INVALID.
constexpr AttrRuleList kRsaPrivateKey{kRsaPrivateKeyRules, &kPrivateKey};

// When a pair is generated, the curve is given for the public key alone: CKA_EC_PARAMS is
// forbidden here but needed in kEcPublicKeyRules. CKA_EC_POINT is forbidden in both uses, so a key
// created from its curve and CKA_VALUE gets a query for the point.
constexpr AttrRule kEcPrivateKeyRules[] = {
    {VXCKA_CAPI_KEY_CONTAINER, Changeable},
    {VXCKA_CONTAINER_INDEX, CreateNeeds | GenerateNeeds | NoDefault},
    {CKA_EC_PARAMS, CreateNeeds | GenerateForbids},
    {CKA_EC_POINT, CreateForbids | GenerateForbids | Computed},
    {CKA_VALUE, CreateNeeds | GenerateForbids | Sensitive},
    {VXCKA_CAPI_KEYSIGNATURE, Computed},
    {VXCKA_KSP, Changeable},
    {VXCKA_IDSIGN, CreateForbids | GenerateForbids},
    {VXCKA_KEY_TOUCH_SENSE_PROTECT, CreateForbids | GenerateForbids | NoDefault},
    {VXCKA_PIN_ROLE_ID, NoDefault},
};
// VXCKA_PIN_ROLE_ID stands in this list and again in kPrivateKeyRules. Lookup stops at the one
// here, but pkcsValidateTemplate visits both, so their flags should be kept alike.
constexpr AttrRuleList kEcPrivateKey{kEcPrivateKeyRules, &kPrivateKey};

// CKA_SENSITIVE is not DefaultTrue as it is for private keys, so a missing one becomes a query.
// CKA_VALUE is needed to create a key and refused when generating one, and Sensitive keeps it out
// of the cache.
constexpr AttrRule kSecretKeyRules[] = {
    {CKA_SENSITIVE, Changeable},
    {CKA_ENCRYPT, Changeable | DefaultTrue},
    {CKA_DECRYPT, Changeable | DefaultTrue},
    {CKA_SIGN, Changeable | DefaultTrue},
    {CKA_VERIFY, Changeable | DefaultTrue},
    {CKA_WRAP, Changeable | DefaultTrue},
    {CKA_UNWRAP, Changeable | DefaultTrue},
    {CKA_EXTRACTABLE, Changeable},
    {CKA_ALWAYS_SENSITIVE, CreateForbids | GenerateForbids},
    {CKA_NEVER_EXTRACTABLE, CreateForbids | GenerateForbids},
    {CKA_WRAP_WITH_TRUSTED, Changeable},
    {CKA_WRAP_TEMPLATE, Computed},
    {CKA_UNWRAP_TEMPLATE, Computed},
    {VXCKA_SECURE_IMPORT, GenerateForbids},
    {CKA_TRUSTED, Changeable},
    {CKA_VALUE, CreateNeeds | GenerateForbids | Sensitive},
    {VXCKA_PIN_ROLE_ID, NoDefault},
};
// The three DES kinds use this list directly, because their key type already fixes the length.
// CKA_VALUE_LEN is not in the chain, so giving it for a DES key fails with
// CKR_ATTRIBUTE_TYPE_INVALID.
constexpr AttrRuleList kSecretKey{kSecretKeyRules, &kKey};

// On creation the length follows from CKA_VALUE, so a separate one is refused. On generation the
// key type does not settle it: an AES key may have 16, 24 or 32 bytes, and a template without
// CKA_VALUE_LEN ends in CKR_TEMPLATE_INCOMPLETE.
constexpr AttrRule kSizedSecretKeyRules[] = {
    {CKA_VALUE_LEN, CreateForbids | GenerateNeeds},
};
constexpr AttrRuleList kSizedSecretKey{kSizedSecretKeyRules, &kSecretKey};

// CKA_OTP_COUNTER has no GenerateForbids, so a counter may be given for a generated key. The other
// CKA_OTP attributes can be given on creation only.
constexpr AttrRule kOtpKeyRules[] = {
    {CKA_OTP_FORMAT, GenerateForbids | Computed},
    {CKA_OTP_LENGTH, GenerateForbids | Computed},
    {CKA_OTP_USER_FRIENDLY_MODE, GenerateForbids | Computed | DefaultTrue},
    {CKA_OTP_CHALLENGE_REQUIREMENT, GenerateForbids | Computed},
    {CKA_OTP_TIME_REQUIREMENT, GenerateForbids | Computed},
    {CKA_OTP_COUNTER_REQUIREMENT, GenerateForbids | Computed},
    {CKA_OTP_PIN_REQUIREMENT, GenerateForbids | Computed},
    {CKA_OTP_COUNTER, Computed},
    {CKA_OTP_TIME, GenerateForbids | Computed},
    {CKA_OTP_USER_IDENTIFIER, GenerateForbids | Computed},
    {CKA_OTP_SERVICE_IDENTIFIER, GenerateForbids | Computed},
    {CKA_OTP_SERVICE_LOGO, GenerateForbids | Computed},
    {CKA_OTP_SERVICE_LOGO_TYPE, GenerateForbids | Computed},
    {VXCKA_OTP_DURATION, Changeable},
    {VXCKA_OTP_MAY_SET_DURATION, Computed | DefaultTrue},
};
// Through kSizedSecretKey and kSecretKey, generating an HOTP key needs CKA_VALUE_LEN, and creating
// one needs CKA_VALUE.
constexpr AttrRuleList kOtpKey{kOtpKeyRules, &kSizedSecretKey};

constexpr AttrRule kFeatureRules[] = {
    {CKA_HW_FEATURE_TYPE, CreateNeeds},
};
// Features link straight to kObject, so storage attributes such as CKA_TOKEN are refused unless a
// feature lists them itself. tmplCacheAttr returns early for CKO_HW_FEATURE, so Changeable,
// Computed and Sensitive have no say about caching in the feature lists.
constexpr AttrRuleList kFeature{kFeatureRules, &kObject};

// CKA_LABEL is listed because this chain does not reach kStorage. CreateForbids marks what a
// caller may not put in a create template, often next to a setting that is accepted:
// VXCKA_RSA_2048 may be given, VXCKA_RSA_2048_SUPPORTED may not.
constexpr AttrRule kTokenInfoRules[] = {
    {CKA_LABEL, Changeable},
    {VXCKA_PRODUCT_NAME, CreateForbids},
    {VXCKA_MODEL, CreateForbids},
    {VXCKA_FW_REVISION, CreateForbids},
    {VXCKA_HW_INTERNAL, CreateForbids},
    {VXCKA_PRODUCTION_DATE, CreateForbids},
    {VXCKA_CASE_MODEL, CreateForbids},
    {VXCKA_TOKEN_ID, CreateForbids},
    {VXCKA_CARD_ID, CreateForbids},
    {VXCKA_CARD_TYPE, CreateForbids},
    {VXCKA_CARD_VERSION, CreateForbids},
    {VXCKA_COLOR, None},
    {VXCKA_RETRY_USER, CreateForbids},
    {VXCKA_RETRY_SO, CreateForbids},
    {VXCKA_RETRY_USER_MAX, None},
    {VXCKA_RETRY_SO_MAX, None},
    {VXCKA_HAS_LCD, CreateForbids},
    {VXCKA_HAS_SO, CreateForbids},
    {VXCKA_FIPS, None},
    {VXCKA_FIPS_CERTIFIED, CreateForbids},
    {VXCKA_FIPS_LEVEL, CreateForbids},
    {VXCKA_INIT_PIN_REQ, CreateForbids},
    {VXCKA_RSA_2048, None},
    {VXCKA_RSA_2048_SUPPORTED, CreateForbids},
    {VXCKA_HMAC_SHA1, None},
    {VXCKA_HMAC_SHA1_SUPPORTED, CreateForbids},
    {VXCKA_REAL_COLOR, CreateForbids},
    {VXCKA_MAY_INIT, CreateForbids},
    {VXCKA_MASS_STORAGE_PRESENT, CreateForbids},
    {VXCKA_MASS_STORAGE_SECURED, CreateForbids},
    {VXCKA_VEXOR_DRIVE, CreateForbids},
    {VXCKA_SUPPORT_CCID, CreateForbids},
    {VXCKA_SUPPORT_HID, CreateForbids},
    {VXCKA_ONE_FACTOR, None},
    {VXCKA_VXV_TEMPORARY, None},
    {VXCKA_INIT_PKI_VERSION, CreateForbids},
    {VXCKA_FARREACH_VERSION, CreateForbids},
    {VXCKA_OS_RELEASE_VERSION, CreateForbids},
    {VXCKA_CARD_REVISION, CreateForbids},
    {VXCKA_PIN_TIMEOUT, None},
    {VXCKA_PIN_TIMEOUT_MAX, CreateForbids},
    {VXCKA_CRYPTO_LOCK_MODE, None},
    {VXCKA_CRYPTO_LOCK_STATE, CreateForbids | Changeable},
    {VXCKA_RSA_AREA_SIZE, None},
    {VXCKA_FORMAT_VERSION, None},
    {VXCKA_FIPS_SUPPORTED, CreateForbids},
    {VXCKA_VASCO_SUPPORTED, CreateForbids},
    {VXCKA_CC_CERTIFIED, CreateForbids},
    {VXCKA_OVERRIDE_RETRY_MAX, CreateForbids},
    {VXCKA_IDENTRUS_PIN_AGE, CreateForbids},
    {VXCKA_IS_IDENTRUS, CreateForbids},
    {VXCKA_USER_PIN_AGE, CreateForbids},
    {VXCKA_USER_PIN_ITER, None},
    {VXCKA_CARDMODULE_AREA_SIZE, None},
    {VXCKA_RESERVED_RSA_KEYS_1024, None},
    {VXCKA_RESERVED_RSA_KEYS_2048, None},
    {VXCKA_HASHVAL, CreateForbids},
    {VXCKA_OS_NAME, CreateForbids},
    {VXCKA_UNBLOCK_SUPPORTED, CreateForbids},
    {VXCKA_RESET_PIN_SUPPORTED, CreateForbids},
    {VXCKA_FREE_MEMORY, CreateForbids},
    {VXCKA_CC, None},
    {VXCKA_RSM, None},
    {VXCKA_PUK, Sensitive},
    {VXCKA_IMPORT_PIN, Sensitive},
    {VXCKA_RETRY_IMPORT_PIN, CreateForbids},
    {VXCKA_RETRY_IMPORT_PIN_MAX, CreateForbids},
    {VXCKA_RETRY_PUK, CreateForbids},
    {VXCKA_RETRY_PUK_MAX, CreateForbids},
    {VXCKA_UNLOCK_COUNT, CreateForbids},
    {VXCKA_UNLOCK_MAX, CreateForbids},
    {VXCKA_DERIVE_UNBLOCK_FROM_SO, None},
    {VXCKA_MASK, None},
    {VXCKA_MINIDRIVER_COMPATIBLE, None},
    {VXCKA_PIN_ENCODING, None},
    {VXCKA_NRV_CC_LINK, None},
    {VXCKA_NRV_CURRENT_PUK, Sensitive},
    {VXCKA_NRV_FORCE_PINPAD_FW, CreateForbids},
    {VXCKA_NRV_EMV_PIN, CreateForbids},
    {VXCKA_NRV_DISABLE_ADMIN_PIN_INIT, CreateForbids},
    {VXCKA_NRV_HAS_REINIT, CreateForbids},
    {VXCKA_NRV_REINIT_COUNT, CreateForbids},
    {VXCKA_NRV_FULL_SM, CreateForbids},
    {VXCKA_NRV_NEW_SO, Sensitive},
    {VXCKA_NRV_IS_SIS, None},
    {VXCKA_NRV_SIS_ID, None},
    {VXCKA_NRV_IS_ROLE3_CR_CONFIG, CreateForbids},
    {VXCKA_LOGICAL_SN, CreateForbids},
    {VXCKA_RETRY_PAIRING_CODE, CreateForbids},
    {VXCKA_RETRY_PAIRING_CODE_MAX, CreateForbids},
};
// The feature lists use the Create flags alone, so their needs and prohibitions apply to
// TemplateUse::Create.
constexpr AttrRuleList kTokenInfo{kTokenInfoRules, &kFeature};

// CKA_MODIFIABLE carries no flag here, unlike in kStorageRules, so a missing one is not set to
// true.
constexpr AttrRule kPinPolicyRules[] = {
    {CKA_MODIFIABLE, None},
    {VXCKA_OWNER, None},
    {VXCKA_PIN_PROXY, None},
    {VXCKA_PIN_POLICY_TYPE, CreateNeeds},
    {VXCKA_PIN_MIN_LEN, Changeable},
    {VXCKA_PIN_MIX_CHARS, Changeable},
    {VXCKA_PIN_MIX_LEVEL, Changeable},
    {VXCKA_PIN_MAX_AGE, Changeable},
    {VXCKA_PIN_SO_MAX_AGE, Changeable},
    {VXCKA_PIN_MIN_AGE, Changeable},
    {VXCKA_PIN_WARN_PERIOD, Changeable},
    {VXCKA_PIN_HISTORY_SIZE, Changeable},
    {VXCKA_PIN_MAX_REPEATED, Changeable},
    {VXCKA_PIN_NUMBERS, Changeable},
    {VXCKA_PIN_UPPER_CASE, Changeable},
    {VXCKA_PIN_LOWER_CASE, Changeable},
    {VXCKA_PIN_SPECIAL, Changeable},
    {VXCKA_PIN_MAX_LEN, Changeable},
    {VXCKA_PIN_ALPHA, Changeable},
    {VXCKA_PIN_NON_ALPHA, Changeable},
    {VXCKA_PIN_ONE_CHR_APPEAR, Changeable},
    {VXCKA_PIN_MAX_SEQUENCE, Changeable},
    {VXCKA_PIN_MAX_ADJACENT, Changeable},
    {VXCKA_PIN_ROLE_ID, Changeable},
    {VXCKA_PIN_SSO, Changeable},
    {VXCKA_PIN_FORCE_CHANGE_PIN, Changeable},
};
constexpr AttrRuleList kPinPolicy{kPinPolicyRules, &kFeature};

constexpr AttrRule kPrivateCachingRules[] = {
    {CKA_MODIFIABLE, None},
    {VXCKA_OWNER, None},
    {VXCKA_CACHE_PRIVATE, Changeable},
};
constexpr AttrRuleList kPrivateCaching{kPrivateCachingRules, &kFeature};

constexpr AttrRule kSecondaryAuthRules[] = {
    {CKA_MODIFIABLE, None},
    {VXCKA_OWNER, None},
    {VXCKA_2NDAUTH_CREATE, Changeable},
};
constexpr AttrRuleList kSecondaryAuth{kSecondaryAuthRules, &kFeature};

constexpr AttrRule kUnlockRules[] = {
    {VXCKA_PBA_MECHANISM, None},
    {VXCKA_PBA_ITERATION, None},
    {VXCKA_PBA_SALT, None},
};
constexpr AttrRuleList kUnlock{kUnlockRules, &kFeature};

constexpr AttrRule kBatteryRules[] = {
    {CKA_MODIFIABLE, None},
    {VXCKA_BATTERY_REPLACEABLE, None},
    {VXCKA_BATTERY_VALUE, Changeable},
    {VXCKA_BATTERY_HW_WARN1, Changeable},
    {VXCKA_BATTERY_HW_WARN2, Changeable},
    {VXCKA_BATTERY_HW_WARN3, Changeable},
};
constexpr AttrRuleList kBattery{kBatteryRules, &kFeature};

constexpr AttrRule kKeyContainersRules[] = {
    {VXCKA_CNG_DEFAULT_KC, None},
    {VXCKA_CAPI_DEFAULT_KC, Changeable},
    {VXCKA_CAPI_ENROLL_KC, Changeable},
    {VXCKA_CAPI_AUX_KC, Changeable},
};
constexpr AttrRuleList kKeyContainers{kKeyContainersRules, &kFeature};

// With None throughout, checkGiven accepts each of these types in a create template. A value that
// callers must not supply needs CreateForbids when it is added.
constexpr AttrRule kMassStorageRules[] = {
    {VXCKA_PARTITION_PROTECTION_MODE, None},
    {VXCKA_DVD_UPDATABLE, None},
    {VXCKA_DVD_SIZE, None},
    {VXCKA_HD_SIZE, None},
    {VXCKA_HIDDEN_SIZE, None},
    {VXCKA_DVD_DRIVE_LETTER, None},
    {VXCKA_HD_DRIVE_LETTER, None},
    {VXCKA_DVD_DRIVE_PATH, None},
    {VXCKA_HD_DRIVE_PATH, None},
    {VXCKA_HD_SECURE, None},
    {VXCKA_DVD_UPDATE_KEY, None},
    {VXCKA_HIDDEN_CLEAR_PIN, None},
    {VXCKA_PARTITION_PIN, None},
    {VXCKA_DVD_ISO_VERSION, None},
    {VXCKA_HIDDEN_SECTOR_SIZE, None},
    {VXCKA_HD_BOOTABLE, None},
    {VXCKA_DVD_UPDATE_URL, None},
    {VXCKA_SUPPRESS_DEVICE_RESET, None},
    {VXCKA_REPARTITION_REQUIRES_RESET, None},
    {VXCKA_TOTAL_SIZE, None},
    {VXCKA_DBG_FAT32_HEADER_SIZE, None},
    {VXCKA_DBG_FAT32_HEADER_HASH, None},
    {VXCKA_DBG_SCSI_PATH, None},
    {VXCKA_DBG_SCSI_BLOCK, None},
    {VXCKA_DBG_SCSI_HD_OFFSET, None},
    {VXCKA_DBG_SCSI_DVD_OFFSET, None},
};
constexpr AttrRuleList kMassStorage{kMassStorageRules, &kFeature};

// VXCKA_PIN_ROLE_ID is NoDefault, so a template that lacks it stays without it. In kPinPolicyRules
// the same type is Changeable instead; the flags belong to the kind, not to the attribute.
constexpr AttrRule kPinConfigRules[] = {
    {CKA_MODIFIABLE, None},
    {VXCKA_PIN_INITIALIZED, Changeable},
    {VXCKA_PIN_OWNERS, None},
    {VXCKA_PIN_LINK, None},
    {VXCKA_PIN_TYPE, Changeable},
    {VXCKA_PIN_AUTH, CreateForbids},
    {VXCKA_PIN_CHANGE, CreateForbids},
    {VXCKA_PIN_EXTERNAL_REQUIRED, CreateForbids},
    {VXCKA_PIN_PURPOSE, Changeable},
    {VXCKA_PIN_CACHE, Changeable},
    {VXCKA_PIN_CACHE_INFO, Changeable},
    {VXCKA_PIN_FLAGS, Changeable},
    {VXCKA_PIN_NAME, None},
    {VXCKA_PIN_DESCRIPTION, None},
    {VXCKA_PIN_RETRY, None},
    {VXCKA_PIN_RETRY_MAX, None},
    {VXCKA_PIN_RETRY_MAX_LIMIT, None},
    {VXCKA_PIN_ROLE_ID, NoDefault},
};
constexpr AttrRuleList kPinConfig{kPinConfigRules, &kFeature};

// NoDefault marks the parts that may be absent. A template without VXCKA_SWYS_CHARTABLE,
// VXCKA_SWYS_HIDDEN_DATA or VXCKA_SWYS_CERTIFICATE gets nothing added for them.
constexpr AttrRule kSwysRules[] = {
    {VXCKA_SWYS_VERSION, CreateNeeds}, {VXCKA_SWYS_TYPE, CreateNeeds}, {VXCKA_SWYS_HASH_MECHANISM, CreateNeeds},
    {VXCKA_SWYS_CHARTABLE, NoDefault}, {VXCKA_SWYS_DATA, CreateNeeds}, {VXCKA_SWYS_HIDDEN_DATA, NoDefault},
    {VXCKA_SWYS_HASH, None},           {VXCKA_SWYS_PADDING, None},     {VXCKA_SWYS_CERTIFICATE, NoDefault},
};
constexpr AttrRuleList kSwys{kSwysRules, &kFeature};

// Both entries can be neither given on creation nor added when missing. An empty create template
// therefore ends up with just its feature type and its class.
constexpr AttrRule kKeyContainerConfigRules[] = {
    {VXCKA_KEY_CONTAINERS_SIGN, CreateForbids | NoDefault},
    {VXCKA_KEY_CONTAINERS_EXCH, CreateForbids | NoDefault},
};
constexpr AttrRuleList kKeyContainerConfig{kKeyContainerConfigRules, &kFeature};

// The two flags on CKA_MECHANISM_TYPE together rule out creation by a caller. Giving the type
// fails with CKR_TEMPLATE_INCONSISTENT, and leaving it out fails with CKR_TEMPLATE_INCOMPLETE.
constexpr AttrRule kMechanismRules[] = {
    {CKA_MECHANISM_TYPE, CreateNeeds | CreateForbids},
    {VXCKA_HW_GENERATE, CreateForbids},
    {VXCKA_HW_HASH, CreateForbids},
    {VXCKA_HW_ENCRYPT, CreateForbids},
    {VXCKA_HW_DECRYPT, CreateForbids},
    {VXCKA_HW_SIGN, CreateForbids},
    {VXCKA_HW_VERIFY, CreateForbids},
    {VXCKA_HW_WRAP, CreateForbids},
    {VXCKA_HW_UNWRAP, CreateForbids},
    {VXCKA_HW_PAD, CreateForbids},
    {VXCKA_HW_SIGN_ONLY, CreateForbids},
    {VXCKA_HW_UNWRAP_ONLY, CreateForbids},
};
constexpr AttrRuleList kMechanism{kMechanismRules, &kObject};

// Rows are scanned from the top and the first match is taken. Rows of one class must name the same
// subtype attribute, because tmplRuleSubtypeAttr answers from the first of them. A row with
// kNoSubtypeAttr matches any subtype, so it has to be the only row of its class.
constexpr TemplateRule kTemplateRules[] = {
    {CKO_DATA, kNoSubtypeAttr, 0, &kData},
    {CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509, &kCertificate},
    {CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_RSA, &kRsaPublicKey},
    {CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA, &kRsaPrivateKey},
    {CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_EC, &kEcPublicKey},
    {CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_EC, &kEcPrivateKey},
    {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_DES, &kSecretKey},
    {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_DES2, &kSecretKey},
    {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_DES3, &kSecretKey},
    {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_AES, &kSizedSecretKey},
    {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_RC4, &kSizedSecretKey},
    {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_GENERIC_SECRET, &kSizedSecretKey},
    {CKO_OTP_KEY, CKA_KEY_TYPE, CKK_HOTP, &kOtpKey},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_TOKEN_INFO, &kTokenInfo},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_PIN_POLICY, &kPinPolicy},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_PRIVATE_CACHING, &kPrivateCaching},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_SECONDARY_AUTH, &kSecondaryAuth},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_UNLOCK, &kUnlock},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_BATTERY, &kBattery},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_KEY_CONTAINERS, &kKeyContainers},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_MASS_STORAGE, &kMassStorage},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_PIN_CONFIG, &kPinConfig},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_SWYS, &kSwys},
    {CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE, VXCKH_KEY_CONTAINER_CONFIG, &kKeyContainerConfig},
    {CKO_MECHANISM, kNoSubtypeAttr, 0, &kMechanism},
};

}  // namespace

// A class that is not in the table also gives kNoSubtypeAttr, so the result does not tell whether
// the class is known. tmplFindRule does, by returning null.
AttrType tmplRuleSubtypeAttr(uint32_t objectClass) {
    for (const TemplateRule& kind : kTemplateRules) {
        if (kind.objectClass == objectClass) return kind.subtypeAttr;
    }
    return kNoSubtypeAttr;
}

// For CKO_PRIVATE_KEY with CKK_EC, the RSA row matches in class but not in subtype, and the scan
// goes on to the EC row. The pointer leads into the static table, so it stays valid and nobody has
// to free it.
const TemplateRule* tmplFindRule(uint32_t objectClass, uint32_t subtype) {
    for (const TemplateRule& kind : kTemplateRules) {
        if (kind.objectClass != objectClass) continue;
        // For a class without a subtype attribute the argument is ignored: CKO_DATA with subtype 5
        // still finds the data row.
        if (kind.subtypeAttr == kNoSubtypeAttr || kind.subtype == subtype) return &kind;
    }
    return nullptr;
}
