#include <gtest/gtest.h>

#include "data/template_rules.h"
#include "support/bytes.h"

namespace {

PkcsTemplate templateOf(AttrEntries entries) {
    PkcsTemplate tmpl;
    EXPECT_EQ(tmplAdd(tmpl, entries), VXR_OK);
    return tmpl;
}

TEST(Attribute, ASharedNumberIsThePinPolicyAttribute) {
    EXPECT_STREQ(attrFindName(VXCKA_BATTERY_VALUE)->name, "VXCKA_PIN_NUMBERS");
    EXPECT_EQ(attrFormat(VXCKA_BATTERY_REPLACEABLE), AttrFormat::ULong);
    EXPECT_EQ(attrFindName(0x8000000B), nullptr);
    EXPECT_EQ(attrFormat(0x8000000B), AttrFormat::Bool);
    EXPECT_EQ(attrFormat(0xFFFFFFFF), AttrFormat::Unknown);
}

TEST(Attribute, NumbersTakeTheShapeOfTheirType) {
    const std::tuple<AttrType, const char*, uint32_t> cases[] = {
        {CKA_TOKEN, "01", 1}, {CKA_MODULUS_BITS, "00080000", 0x800}, {CKA_VALUE, "", 0}};
    for (const auto& [type, bytes, number] : cases) {
        PkcsAttr attr = attrInit(type);
        attrPutULong(attr, 0x800);
        EXPECT_TRUE(attr.answered);
        EXPECT_EQ(toBytes(attr.value.view()), hex(bytes));
        EXPECT_EQ(attrGetULong(attr), number);
        attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID);
        EXPECT_EQ(attrGetULong(attr), 0U);
    }
}

TEST(Attribute, AnAnswerThatDoesNotFitGivesItsLengthAndNoValue) {
    PkcsAttr attr = attrInit(CKA_ID, 16);
    attrPutValue(attr, countingBytes(16));
    EXPECT_EQ(toBytes(attr.value.view()), countingBytes(16));

    attrPutValue(attr, countingBytes(20));
    EXPECT_EQ(attr.error, CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(attr.length, 20U);
    EXPECT_TRUE(attr.value.empty());

    attrSetError(attr, CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(attr.length, CK_UNAVAILABLE_INFORMATION);
}

TEST(Attribute, TheGraverErrorStaysInEitherOrder) {
    const VxResult gravestFirst[] = {CKR_DEVICE_ERROR, CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID,
                                     CKR_BUFFER_TOO_SMALL, VXR_OK};
    const auto after = [](VxResult first, VxResult second) {
        PkcsAttr attr = attrInit(CKA_ID);
        attrSetError(attr, first);
        attrSetError(attr, second);
        return attr.error;
    };
    for (size_t i = 1; i < std::size(gravestFirst); ++i) {
        EXPECT_EQ(after(gravestFirst[i - 1], gravestFirst[i]), gravestFirst[i - 1]);
        EXPECT_EQ(after(gravestFirst[i], gravestFirst[i - 1]), gravestFirst[i - 1]);
    }
    EXPECT_EQ(after(CKR_DEVICE_ERROR, CKR_DATA_INVALID), CKR_DEVICE_ERROR);
}

TEST(Attribute, DatesHaveEightDigits) {
    PkcsDate date{};
    ASSERT_TRUE(pkcsTimeToDate(date, 0));
    EXPECT_EQ(asText(date), "19700101");
    EXPECT_FALSE(pkcsTimeToDate(date, 253402300800));  // the year 10000
}

TEST(Template, MatchesValuesByTheRulesOfTheirFormat) {
    const std::tuple<AttrType, const char*, const char*, bool> cases[] = {
        {CKA_ID, "0102", "0102", true},
        {CKA_ID, "000102", "0102", false},
        {CKA_ID, "0203010203", "010203", false},
        {CKA_MODULUS, "0000C001", "C001", true},
        {CKA_MODULUS, "C00100", "C001", false},
        {CKA_SERIAL_NUMBER, "0203010203", "010203", true},
        {CKA_SERIAL_NUMBER, "0204010203", "010203", false},
        {CKA_WRAP_TEMPLATE, "", "", false},
    };
    for (const auto& [type, first, second, equal] : cases) {
        const PkcsTemplate a = templateOf({{type, hex(first)}, {CKA_TOKEN, true}});
        const PkcsTemplate b = templateOf({{CKA_TOKEN, true}, {type, hex(second)}});
        EXPECT_EQ(tmplMatch(a, b), equal) << first;
        EXPECT_EQ(tmplMatch(b, a), equal) << first;
    }
    EXPECT_FALSE(tmplMatch(templateOf({{CKA_TOKEN, true}}), {}));
    EXPECT_FALSE(tmplMatch({}, templateOf({{CKA_TOKEN, true}})));
}

TEST(Template, OwnsItsValuesWhileItGrowsAndShrinks) {
    PkcsTemplate tmpl = templateOf({{VXCKA_PIN_ROLE_ID, CKU_USER}, {CKA_LABEL, "key"}, {CKA_ID, countingBytes(20)}});
    for (int i = 0; i < 20; ++i) {
        const ByteView label = tmplGetBytes(tmpl, CKA_LABEL);
        ASSERT_EQ(tmplAdd(tmpl, {{CKA_SIGN, true}, {CKA_SUBJECT, label}}), VXR_OK);
        EXPECT_EQ(asText(tmpl[tmpl.size() - 1].value.view()), "key");
    }
    tmplRemoveRoleId(tmpl);
    EXPECT_EQ(tmplGetULong(tmpl, VXCKA_PIN_ROLE_ID, 7), 7U);
    EXPECT_EQ(toBytes(tmplGetBytes(tmpl, CKA_ID)), countingBytes(20));
}

TEST(Template, ACopyKeepsWhatWasGivenAndTakesALongerAnswer) {
    PkcsTemplate search = templateOf({{CKA_SERIAL_NUMBER, hex("010203")}});
    ASSERT_EQ(tmplAddGiven(search, {{VXCKA_PIN_ROLE_ID, VXCKU_ROLE_3}}), VXR_OK);
    PkcsTemplate copy = templateOf({{CKA_LABEL, "old"}});
    ASSERT_EQ(tmplCopy(copy, search), VXR_OK);
    EXPECT_NE(tmplFindGiven(copy, VXCKA_PIN_ROLE_ID), nullptr);
    EXPECT_EQ(tmplFindGiven(copy, CKA_SERIAL_NUMBER), nullptr);

    attrPutValue(*tmplFind(copy, CKA_SERIAL_NUMBER), hex("0203010203"));
    EXPECT_TRUE(tmplMatch(search, copy));
}

TEST(Template, AnOversizedExponentIsNotMistakenForItsLowBytes) {
    EXPECT_EQ(pkcsGetPublicExponent(templateOf({{CKA_PUBLIC_EXPONENT, hex("00 00010001")}})), 65537U);
    EXPECT_EQ(pkcsGetPublicExponent(templateOf({{CKA_PUBLIC_EXPONENT, hex("01 00010001")}})), 0U);
}

TEST(TemplateRules, FillInTheDefaultsOfAPrivateKey) {
    PkcsTemplate key = templateOf({{CKA_DECRYPT, false}, {CKA_NEVER_EXTRACTABLE, true}, {CKA_EC_PARAMS, hex("0600")}});
    ASSERT_EQ(pkcsValidateTemplate(key, CKO_PRIVATE_KEY, CKK_EC, TemplateUse::Generate), VXR_OK);
    const std::pair<AttrType, uint32_t> expected[] = {
        {CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_EC}, {CKA_PRIVATE, 1}, {CKA_SIGN, 1}, {CKA_DECRYPT, 0},
        {CKA_EXTRACTABLE, 0},         {VXCKA_DESTROYABLE, 1},
    };
    for (const auto& [type, value] : expected) EXPECT_EQ(tmplGetULong(key, type, 99), value) << type;
    for (const AttrType type : {VXCKA_PIN_ROLE_ID, VXCKA_CONTAINER_INDEX, VXCKA_SECURE_IMPORT}) {
        EXPECT_EQ(tmplFind(key, type), nullptr) << type;
    }

    PkcsTemplate given;
    ASSERT_EQ(tmplAddGiven(given, {{CKA_PRIVATE, false}}), VXR_OK);
    ASSERT_EQ(pkcsValidateTemplate(given, CKO_PRIVATE_KEY, CKK_RSA, TemplateUse::Generate), VXR_OK);
    EXPECT_FALSE(tmplGetBool(given, CKA_PRIVATE, true));
}

TEST(TemplateRules, JudgeWhatCameFromOutside) {
    using enum TemplateUse;
    const std::tuple<AttrEntry, uint32_t, uint32_t, TemplateUse, VxResult> cases[] = {
        {{CKA_CLASS, CKO_PRIVATE_KEY}, CKO_PRIVATE_KEY, CKK_RSA, Generate, VXR_OK},
        {{CKA_CLASS, CKO_PRIVATE_KEY}, CKO_PRIVATE_KEY, CKK_RSA, Create, CKR_TEMPLATE_INCOMPLETE},
        {{CKA_CLASS, CKO_PUBLIC_KEY}, CKO_PRIVATE_KEY, CKK_RSA, Generate, CKR_TEMPLATE_INCONSISTENT},
        {{CKA_KEY_TYPE, CKK_EC}, CKO_PRIVATE_KEY, CKK_RSA, Generate, CKR_TEMPLATE_INCONSISTENT},
        {{CKA_MODULUS, "n"}, CKO_PRIVATE_KEY, CKK_RSA, Generate, CKR_TEMPLATE_INCONSISTENT},
        {{CKA_KEY_GEN_MECHANISM, 0}, CKO_PRIVATE_KEY, CKK_RSA, Create, CKR_TEMPLATE_INCONSISTENT},
        {{CKA_ISSUER, "x"}, CKO_PRIVATE_KEY, CKK_RSA, Generate, CKR_ATTRIBUTE_TYPE_INVALID},
        {{CKA_TOKEN, true}, CKO_PRIVATE_KEY, CKK_AES, Generate, CKR_TEMPLATE_INCONSISTENT},
        {{CKA_CLASS, CKO_MECHANISM}, CKO_MECHANISM, 42, Generate, VXR_OK},
    };
    for (const auto& [entry, objectClass, subtype, use, result] : cases) {
        PkcsTemplate tmpl;
        ASSERT_EQ(tmplAddGiven(tmpl, {entry}), VXR_OK);
        EXPECT_EQ(pkcsValidateTemplate(tmpl, objectClass, subtype, use), result) << entry.type;
    }
}

TEST(TemplateRules, KeepSecretsAndWhatMayChangeOutOfTheCache) {
    const PkcsTemplate read = templateOf({{CKA_MODULUS, "first"},
                                          {CKA_MODULUS, "second"},
                                          {CKA_PRIME_1, "secret"},
                                          {CKA_LABEL, "changeable"},
                                          {CKA_ALWAYS_AUTHENTICATE, true},
                                          {VXCKA_MODEL, "feature"}});
    PkcsTemplate cache;
    for (const PkcsAttr& attr : read) {
        ASSERT_EQ(tmplCacheAttr(*tmplFindRule(CKO_PRIVATE_KEY, CKK_RSA), cache, attr), VXR_OK);
        ASSERT_EQ(tmplCacheAttr(*tmplFindRule(CKO_HW_FEATURE, VXCKH_TOKEN_INFO), cache, attr), VXR_OK);
    }
    EXPECT_EQ(cache.size(), 1U);
    EXPECT_EQ(tmplGetText(cache, CKA_MODULUS), "first");
}

}  // namespace
