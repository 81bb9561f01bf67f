#include "apdu/reader_features.h"

#include "PROPERTY/settings.h"
#include "apdu/reader_cache.h"
#include "scripted_reader.h"
#include "support/sandbox.h"

namespace {

constexpr uint32_t kFeatureRequest = 0x313520;

Bytes swysProperties(uint8_t serial) {
    return hex("E0 3E C1 01 11 C2 01 22 C3 01 33 C4 01 44 C5 04 65 6E 64 65 C6 20") + Bytes(32, serial) +
           hex("C7 01 77 C8 01 88 C9 02 AB 01");
}

class ReaderFeatures : public ScriptedReaderTest {
protected:
    static void expectPinPad(const Bytes& swysAnswer, LONG swysError = SCARD_S_SUCCESS) {
        expectControl(kFeatureRequest, {}, hex("06 04 00310006 0A 04 0031000A 12 04 00310012 07 04 00310007"));
        expectControl(0x310012, {},
                      hex("06 01 04 07 01 08 01 00 08 02 56 31 09 01 02 0B 02 34 12 0C 02 78 56 06 09 01"));
        expectApdu(hex("D0 39 00 00 00"), swysAnswer, swysError);
    }

    VxResult askAnew() {
        rebind();
        return getReaderConfig(link, cfg, properties);
    }

    ReaderConfig cfg;
    Buffer properties;
};

TEST_F(ReaderFeatures, APinPadIsAskedOnceUnderItsName) {
    expectPinPad(hex("6D 00"));
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(askAnew(), VXR_OK);
        EXPECT_EQ(link.slot.readerKind, ReaderKind::PinPad);
        EXPECT_EQ(toHex(ppadEncodeConfig(cfg)),
                  toHex(hex("06003100 07003100 00000000 3412 7856 02000000 00000000 5631") + Bytes(254) +
                        hex("00000000 04 08")));
    }

    link.slot.name = "Another Reader 0";
    expectControl(kFeatureRequest, {}, hex("0A 04 0031000A"));
    EXPECT_EQ(askAnew(), VXR_OK);
    EXPECT_EQ(link.slot.readerKind, ReaderKind::Regular);
}

TEST_F(ReaderFeatures, ARefusalOrABadListMakesTheReaderRegular) {
    const ScopedSetting noCaching("ReaderInfoCache", 2);
    for (const char* list : {"", "06 02 00 31", "06 04 00310006 07 04 00"}) {
        expectControl(kFeatureRequest, {}, hex(list));
        EXPECT_EQ(askAnew(), CKR_FUNCTION_FAILED);
        EXPECT_EQ(cfg.verifyPIN_CMD, 0U);
    }
    expectControl(kFeatureRequest, {}, {}, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(askAnew(), VXR_FAILED);
    EXPECT_EQ(link.slot.readerKind, ReaderKind::Regular);
    EXPECT_EQ(getReaderConfigOnly(link, cfg), VXR_OK);
}

TEST_F(ReaderFeatures, ATransportFailureIsNotRemembered) {
    expectControl(kFeatureRequest, {}, {}, SCARD_W_RESET_CARD);
    EXPECT_EQ(getReaderConfigOnly(link, cfg), VXR_COMM_ERROR);
    expectPinPad({}, SCARD_W_REMOVED_CARD);
    EXPECT_EQ(getReaderConfigOnly(link, cfg), VXR_CARD_REMOVED);
    expectPinPad(swysProperties('A') + hex("90 00"));
    EXPECT_EQ(getReaderConfigOnly(link, cfg), VXR_OK);
    EXPECT_EQ(link.slot.readerKind, ReaderKind::PinPadSwys);
}

TEST_F(ReaderFeatures, NoPinPadAsksNothing) {
    const ScopedSetting noPinPad("NoPinPad", 1);
    EXPECT_EQ(askAnew(), VXR_OK);
    EXPECT_EQ(link.slot.readerKind, ReaderKind::Regular);
}

TEST_F(ReaderFeatures, AReaderOnTheListIsAskedByPseudoApdus) {
    setRegistryString(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Quillon\Authentication\KVL\General)", "SwysReaderName", "ABC,XY");
    link.slot.name = "X";
    EXPECT_FALSE(isSwysReaderName(link));

    link.slot.name = "xy reader 0";
    expectControl(kFeatureRequest, {}, {}, ERROR_NOT_SUPPORTED);
    expectApdu(hex("FF C2 01 00 00"), hex("06 12 13 90 00"));
    expectApdu(hex("FF C2 01 12 00"), hex("09 01 03 90 00"));
    expectApdu(hex("D0 39 00 00 00"), hex("90 00"));
    ASSERT_EQ(askAnew(), VXR_OK);
    EXPECT_EQ(link.slot.readerKind, ReaderKind::PinPad);
    EXPECT_TRUE(cfg.ppduMode && cfg.ppduSupportESC && cfg.ppduSupportTransmit);
    EXPECT_EQ(std::tie(cfg.verifyPIN_CMD, cfg.modifyPIN_CMD, cfg.ccidESC_CMD), std::tuple(6U, 0U, 19U));
}

TEST_F(ReaderFeatures, ASigningReaderIsKnownByItsSerial) {
    expectPinPad(swysProperties('A') + hex("90 00"));
    const Bytes expected = hex("01 02 11") + Bytes(63) + hex("22 33 44") + Bytes(15) + hex("65 6E 00 64 65 00") +
                           Bytes(42) + Bytes(32, 'A') + hex("77 88") + ascii("AB01") + Bytes(28, ' ');
    EXPECT_EQ(toHex(bytesOf(swysGetConfig(link))), toHex(expected));
    EXPECT_EQ(toHex(bytesOf(swysGetConfig(link))), toHex(expected));

    // Another process has cached another reader of the same name.
    vxCacheSet(link.publicCache, "SWYS_PROP", swysProperties('B'));
    expectPinPad(swysProperties('C') + hex("90 00"));
    ASSERT_EQ(askAnew(), VXR_OK);
    EXPECT_EQ(toHex(properties), toHex(swysProperties('C')));
}

TEST_F(ReaderFeatures, CertificatesGoWithTheirReader) {
    const Bytes one = ascii("one");
    Buffer value;
    EXPECT_EQ(swysWriteCertMap(link, one, hex("AA")), VXR_NOT_FOUND);
    ASSERT_EQ(ppadWriteCache(link, {}), VXR_OK);
    ASSERT_EQ(swysWriteCertMap(link, one, hex("AA")), VXR_OK);
    ASSERT_EQ(swysWriteCert(link, one, 19, hex("BB")), VXR_OK);
    ASSERT_EQ(swysReadCert(link, one, 19, value), VXR_OK);
    EXPECT_EQ(toHex(value), "BB");
    EXPECT_EQ(swysWriteCert(link, one, 20, hex("BB")), VXR_BAD_ARGUMENT);
    EXPECT_EQ(swysReadCert(link, one, 20, value), VXR_NOT_FOUND);

    const Bytes two = ascii("two");
    EXPECT_EQ(swysReadCertMap(link, two, value), VXR_NOT_FOUND);
    ASSERT_EQ(swysWriteCertMap(link, two, hex("CC")), VXR_OK);
    EXPECT_EQ(swysReadCert(link, two, 19, value), VXR_NOT_FOUND);
}

TEST(SwysConfig, IsNotValidWithAValueMissingOrTooLong) {
    Bytes properties = swysProperties('A');
    properties[5] = 0xCF;  // was C2
    EXPECT_FALSE(swysParseConfig(properties).valid);
    properties[14] = 0xC2;  // was C5, of four bytes
    EXPECT_FALSE(swysParseConfig(properties).valid);
}

}  // namespace
