/*
 * Reads attributes of the token object one at a time through nrv_formatReadTokenObjAttr and
 * compares them with what the simulated card holds. The TokenInfo tests run once for each card
 * variant named in the instantiation, while the two configuration tests bind a card image that
 * they have edited themselves. An attribute has two results: the call's own return value, which
 * must be VXR_OK, and attr.error, which read() leaves to its caller and number() requires to be
 * VXR_OK. Tests that look at the label fetch the serial number into the context first.
 */
#include <gtest/gtest.h>

#include "Norvane/card/identity.h"
#include "Norvane/objects/feature_objects.h"
#include "support/engine_test.h"
#include "support/pin_context.h"

namespace {

const Bytes kUserPin = ascii(sim::kUserPin);
const Bytes kWrongPin = ascii("13572468");

class TokenInfo : public EachPinCard {
protected:
    PkcsAttr read(AttrType type) {
        PkcsAttr attr = attrInit(type);
        EXPECT_EQ(nrv_formatReadTokenObjAttr(*ctx, attr), VXR_OK) << std::hex << type;
        return attr;
    }

    uint32_t number(AttrType type) {
        const PkcsAttr attr = read(type);
        EXPECT_EQ(attr.error, VXR_OK) << std::hex << type;
        return attrGetULong(attr);
    }

    // The card's serial number as its label shows it.
    std::string serial() const { return std::string(ctx->serial.begin(), ctx->serial.end()); }
};

TEST_P(TokenInfo, TheLabelNamesTheCardBySerial) {
    // serial() reads ctx->serial, so the number has to be fetched before the expected text is
    // built.
    ASSERT_EQ(nrv_getSN(*ctx, ctx->serial), VXR_OK);
    const PkcsAttr label = read(CKA_LABEL);
    std::string expected = "Card #" + serial();
    // Blanks fill the text up to 32 characters, so the comparison covers the padding as well as
    // the serial number.
    expected.resize(32, ' ');
    EXPECT_EQ(toBytes(label.value.view()), ascii(expected));
}

TEST_P(TokenInfo, ALabelFileOfItsOwnSizeNamesTheCard) {
    for (const size_t size : {34, 33}) {
        // Each size starts from a newly bound card, so nothing of the 34-byte pass is left for the
        // 33-byte one.
        bind(sim::Variant::named(GetParam()));
        reader->edit([size](sim::CardImage& card) {
            card.putDirectory("p11");
            // Two leading bytes, 12 characters and size - 14 blanks make up the file: 2 + 12 + 20
            // = 34, or 2 + 12 + 19 = 33.
            card.putFile("p11", "tinfo", hex("00 01") + ascii("Alice's card") + Bytes(size - 14, ' '));
        });
        // What this context knew of the card's files is out of date.
        for (VxCache* cache : {&ctx->publicCache, &ctx->privateCache}) vxCacheFree(*cache);
        newCall();
        ASSERT_EQ(nrv_getSN(*ctx, ctx->serial), VXR_OK);
        const std::string text = asText(read(CKA_LABEL).value.view()).data();
        // The file gives the label at 34 bytes; one byte less and the label falls back to the
        // serial number form, of which the first 6 characters are compared.
        EXPECT_EQ(text.substr(0, size == 34 ? 12 : 6), size == 34 ? "Alice's card" : "Card #") << size;
    }
}

TEST_P(TokenInfo, TriesGoDownWithAWrongPinAndTheMaximumsStay) {
    EXPECT_EQ(number(VXCKA_RETRY_USER), 5U);
    ASSERT_EQ(login(NrvRole::User, kWrongPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(number(VXCKA_RETRY_USER), 4U);
    EXPECT_EQ(number(VXCKA_RETRY_USER_MAX), 5U);
    EXPECT_EQ(number(VXCKA_RETRY_SO), 5U);
    EXPECT_EQ(number(VXCKA_RETRY_SO_MAX), 5U);
}

TEST_P(TokenInfo, TellsWhatTheCardIs) {
    EXPECT_EQ(number(CKA_CLASS), CKO_HW_FEATURE);
    EXPECT_EQ(number(CKA_HW_FEATURE_TYPE), VXCKH_TOKEN_INFO);
    EXPECT_EQ(number(VXCKA_CC), ctx->facts.isCC ? 1U : 0U);
    EXPECT_EQ(number(VXCKA_OVERRIDE_RETRY_MAX), ctx->facts.isCC ? 0U : 1U);
    EXPECT_EQ(number(VXCKA_HAS_SO), 1U);  // the administrator unblocks the user
    EXPECT_EQ(number(VXCKA_ONE_FACTOR), 0U);
    EXPECT_EQ(number(VXCKA_PIN_ENCODING), 0U);
    EXPECT_EQ(number(VXCKA_RSA_AREA_SIZE), 0xFFFFFFFFU);
    const PkcsAttr version = read(VXCKA_CARD_VERSION);
    EXPECT_EQ(toBytes(version.value.view()), (Bytes{ctx->facts.appVersion.major, ctx->facts.appVersion.minor}));
    // An unknown type is reported in attr.error alone: read() has already checked that the call
    // itself returned VXR_OK.
    EXPECT_EQ(read(0x8000000B).error, CKR_ATTRIBUTE_TYPE_INVALID);
}

// What the card's configuration says of itself comes before any other rule, and only for the attribute of its tag.
TEST_F(CardContextTest, TheConfigurationNamesTheProductFirst) {
    sim::CardImage card = sim::personalise();
    // After the format byte 01 come the tag 80001101, the length 05 and the five ASCII characters
    // of "Named".
    card.files.at(sim::ef::kConfiguration).content = hex("01 80001101 05 4E616D6564");
    bind(card);
    PkcsAttr product = attrInit(VXCKA_PRODUCT_NAME);
    ASSERT_EQ(nrv_formatReadTokenObjAttr(*ctx, product), VXR_OK);
    EXPECT_EQ(asText(product.value.view()), "Named");
    PkcsAttr other = attrInit(CKA_HW_FEATURE_TYPE);
    ASSERT_EQ(nrv_formatReadTokenObjAttr(*ctx, other), VXR_OK);
    EXPECT_EQ(attrGetULong(other), VXCKH_TOKEN_INFO);
}

// A configuration that cannot be read answers for nothing, and every attribute gets its own answer.
TEST_F(CardContextTest, AConfigurationThatCannotBeReadLeavesTheOtherRules) {
    const char* const contents[] = {
        "02 80001101 05 4E616D6564",  // a format of another kind
        "01 80001101 09 4E616D6564",  // a value that runs past the end
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        sim::CardImage card = sim::personalise();
        card.files.at(sim::ef::kConfiguration).content = hex(content);
        bind(card);
        PkcsAttr product = attrInit(VXCKA_PRODUCT_NAME);
        ASSERT_EQ(nrv_formatReadTokenObjAttr(*ctx, product), VXR_OK);
        EXPECT_EQ(product.error, VXR_OK);
        // The fallback name differs between cards, so the test asks just that it is not the
        // configured one.
        EXPECT_NE(asText(product.value.view()), "Named");
        PkcsAttr type = attrInit(CKA_HW_FEATURE_TYPE);
        ASSERT_EQ(nrv_formatReadTokenObjAttr(*ctx, type), VXR_OK);
        EXPECT_EQ(attrGetULong(type), VXCKH_TOKEN_INFO);
    }
}

INSTANTIATE_TEST_SUITE_P(, TokenInfo, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

}  // namespace
