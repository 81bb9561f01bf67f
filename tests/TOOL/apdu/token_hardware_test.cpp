#include "apdu/token_hardware.h"

#include "scripted_reader.h"

namespace {

constexpr uint32_t kFeatureRequest = 0x313520;
constexpr uint32_t kVendorControl = 0x9C41264C;
constexpr uint32_t kCfgBlockControl = 0x3136B0;

class TokenHardware : public ScriptedReaderTest {
protected:
    TokenHardware() { link.descriptor = &descriptor; }

    void setFirmware(uint16_t product, uint16_t version) {
        link.firmware = {.productId = product, .version = version};
        link.firmwareLoaded = true;
    }

    static void expectVendor(const char* command, const Bytes& answer, LONG error = SCARD_S_SUCCESS) {
        expectControl(kVendorControl, hex("01 00 00 00") + hex(command), answer, error);
    }

    static void expectBuild(const char* build) { expectVendor(kAskBuild, Bytes(11) + hex(build) + Bytes(10)); }

    static constexpr const char* kAskBuild = "C0 A0 00 00 00 00 19 00";
    static constexpr const char* kAskCfgLength = "C0 AC 00 00 00 00 03 00";
    NrvModelDescriptor descriptor{TokenKind::FileSystem, tokenGetCfgBlockVendor};
};

TEST_F(TokenHardware, NamesTheProductByItsGeneration) {
    expectBuild("00 00 00 C3");
    expectVendor(kAskCfgLength, hex("00 09 00"));
    expectVendor("C0 AC 00 00 01 00 0A 00", hex("05 01 02 03 04 04 1C 01 09 00"));
    const struct {
        uint16_t product;
        uint16_t version;
        uint16_t firmwareWord;
        const char* name;
    } cases[] = {
        {0x0000, 0x1234, 0x0000, "N/A"},
        {0x05FF, 0x4329, 0x0200, "Token P05ff F1.5.3.2"},
        {0x0600, 0x0701, 0x0701, "Token P0600 F1.7"},
        {0x0700, 0x0701, 0x0701, "Token P0700 F1.7.195"},
        {0x0600, 0x0702, 0x0702, "Token 4.28.1.9 2.7.195"},
        {0x0701, 0x0700, 0x0700, "Token 4.28.1.9 0.7.195"},
    };
    for (const auto& c : cases) {
        setFirmware(c.product, c.version);
        EXPECT_EQ(tokenGetProductName(link).view(), c.name);
        EXPECT_EQ(cardGetTokenFW(link), c.firmwareWord);
    }
    EXPECT_EQ(cardGetTokenHW(link), 0x1C04);
    EXPECT_EQ(tokenGetReaderConfigBytes(link).size(), 9U);
}

TEST_F(TokenHardware, ReadsTheVersionFromTheReadersTextAfterALostAnswer) {
    expectControl(kFeatureRequest, {}, {}, SCARD_E_COMM_DATA_LOST);
    expectReset();
    expectControl(kFeatureRequest, {}, hex("06 04 00310006 12 04 00310012"));
    expectControl(0x310012, {}, hex("0C 02 20 06 08 18") + ascii("HalP53-Token-V 16.03.042"));
    expectApdu(hex("D0 39 00 00 00"), hex("6E 00"));
    EXPECT_EQ(cardGetTokenFW(link), 0x0310);
    expectVendor(kAskBuild, {}, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(tokenGetFwBuild(link), 42U);

    rebind();
    EXPECT_EQ(tokenVersionFlags(link), TokenVersion::HasCfgBlock);
    EXPECT_EQ(link.firmware.productId, 0x0620);
}

TEST_F(TokenHardware, RemembersWhatTheDeviceSaidButNoTransportFailure) {
    descriptor.kind = TokenKind::Legacy;
    expectControl(kVendorControl, hex("02 00 00 00"), {}, SCARD_W_REMOVED_CARD);
    EXPECT_EQ(tokenLoadFw(link), VXR_CARD_REMOVED);
    expectControl(kVendorControl, hex("02 00 00 00"), hex("00 07 05 01 00 00 00 00"));
    EXPECT_EQ(tokenVersionFlags(link), TokenVersion::Series7 | TokenVersion::HasCfgBlock);

    Buffer block;
    expectVendor(kAskCfgLength, {}, SCARD_W_REMOVED_CARD);
    EXPECT_EQ(tokenGetCfgTag(link, kCfgWholeBlock, block), VXR_CARD_REMOVED);
    expectVendor(kAskCfgLength, hex("01 01 00"));
    EXPECT_EQ(tokenGetCfgTag(link, kCfgWholeBlock, block), VXR_GENERAL);
    expectVendor(kAskCfgLength, hex("00 09 01"));
    expectBuild("12 34 56 78");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(tokenGetCfgTag(link, kCfgWholeBlock, block), VXR_OK);
        EXPECT_TRUE(block.empty());
        EXPECT_EQ(tokenGetFwBuild(link), 0U);
    }
}

TEST_F(TokenHardware, ReadsAnUntidyBlockThroughTheReader) {
    descriptor.getCfgBlock = tokenGetCfgBlockIoctl;
    Buffer value;
    expectControl(kCfgBlockControl, hex("23 01"), {}, SCARD_E_COMM_DATA_LOST);
    expectReset();
    EXPECT_EQ(tokenGetCfgTag(link, 7, value), VXR_COMM_ERROR);

    expectControl(kCfgBlockControl, hex("23 01"), hex("03 01 09 15 01 FF 04 04 FF FF FF FF 07 02 41 42 0D 09 01"));
    ASSERT_EQ(tokenGetCfgTag(link, 7, value), VXR_OK);
    EXPECT_EQ(asText(value), "AB");
    EXPECT_EQ(tokenGetCfgTag(link, 13, value), VXR_NOT_FOUND);
    EXPECT_EQ(toHex(tokenGetHwVersion(link)), "09 00 00 00");
}

}  // namespace
