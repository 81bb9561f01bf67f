#include "apdu/exchange.h"

#include "TOOL/base/errors.h"
#include "scripted_reader.h"

namespace {

class Exchange : public ScriptedReaderTest {
protected:
    void expectAnswer(const Bytes& data, uint16_t sw) {
        ASSERT_EQ(apduExchange(link, apdu), VXR_OK);
        EXPECT_EQ(toHex(apdu.answer()), toHex(data));
        EXPECT_EQ(valueOf(apdu.sw), sw);
    }

    void expectFailure(VxResult result) {
        EXPECT_EQ(apduExchange(link, apdu), result);
        EXPECT_TRUE(apdu.answer().empty());
        EXPECT_EQ(apdu.sw, Sw::None);
    }

    Apdu apdu{0x0D, Ins::GetData, 0x01, 0x02, kLeMax};
    const Bytes sent = hex("0D CA 01 02 00");
};

TEST_F(Exchange, RepeatsACommandWithTheLengthThatTheCardNames) {
    apdu.addByte(0xAA).le = 5;
    expectApdu(hex("0D CA 01 02 01 AA 05"), hex("6C 00"));
    expectApdu(hex("0D CA 01 02 01 AA 00"), hex("6C 02"));
    expectApdu(hex("0D CA 01 02 01 AA 02"), hex("11 22 90 00"));
    expectAnswer(hex("11 22"), 0x9000);

    // The record is as it was built, and can be sent again.
    expectApdu(hex("0D CA 01 02 01 AA 05"), hex("6A 88"));
    expectAnswer({}, 0x6A88);
}

TEST_F(Exchange, CollectsALongAnswer) {
    expectApdu(sent, hex("01 61 00"));
    expectApdu(hex("05 C0 00 00 00"), hex("02 61 10"));
    expectApdu(hex("05 C0 00 00 10"), hex("6C 01"));
    expectApdu(hex("05 C0 00 00 01"), hex("03 60 90"));
    expectAnswer(hex("01 02 03"), 0x9000);

    expectApdu(sent, hex("9F 01"));
    expectApdu(hex("A0 C0 00 00 01"), hex("04 62 82"));
    expectAnswer(hex("04"), 0x6282);

    apdu.flags |= ApduFlags::ChannelOnlyClass;
    expectApdu(sent, hex("9F 01"));
    expectApdu(hex("01 C0 00 00 01"), hex("05 90 00"));
    expectAnswer(hex("05"), 0x9000);
}

TEST_F(Exchange, ChainsLongData) {
    const Bytes first = countingBytes(216);
    const Bytes second = countingBytes(84, 7);
    apdu.add(first);
    expectApdu(hex("0D CA 01 02 D8") + first + hex("00"), hex("90 00"));
    expectAnswer({}, 0x9000);

    apdu.add(second);
    expectApdu(hex("1D CA 01 02 D8") + first + hex("00"), hex("EE 90 00"));
    expectApdu(hex("0D CA 01 02 54") + second + hex("00"), hex("01 61 01"));
    expectApdu(hex("05 C0 00 00 01"), hex("02 90 00"));
    expectAnswer(hex("01 02"), 0x9000);

    link.slot.activeProtocol = kProtocolT0;
    expectApdu(hex("1D CA 01 02 D8") + first, hex("69 82"));
    expectAnswer({}, 0x6982);
}

TEST_F(Exchange, GivesUpOnACardThatNeverEnds) {
    expectApdu(sent, hex("6C 00"));
    for (int i = 0; i < 4; ++i) expectApdu(sent, hex("6C 00"));
    expectFailure(CKR_DEVICE_ERROR);

    expectApdu(sent, hex("61 00"));
    for (int i = 0; i < 5; ++i) expectApdu(hex("05 C0 00 00 00"), hex("61 00"));
    expectFailure(CKR_DEVICE_ERROR);

    expectApdu(sent, hex("61 00"));
    for (int i = 0; i < 17; ++i) expectApdu(hex("05 C0 00 00 00"), Bytes(256) + hex("61 00"));
    expectFailure(CKR_HOST_MEMORY);
}

TEST_F(Exchange, AFailureLeavesNoAnswer) {
    expectApdu(sent, hex("90"));
    expectFailure(0x80100001);

    expectApdu(sent, hex("01 02 61 02"));
    expectApdu(hex("05 C0 00 00 02"), {}, SCARD_W_RESET_CARD);
    expectFailure(VXR_COMM_ERROR);
    EXPECT_EQ(getThreadLastError(), 0x80100068);
}

TEST_F(Exchange, SendsNothingThatCannotBeSentWhole) {
    for (const uint32_t protocol : {kProtocolUndefined, kProtocolRaw}) {
        const ScopedValue unusable(link.slot.activeProtocol, protocol);
        expectFailure(VXR_FAILED);
    }
    apdu.add(Bytes(4000)).add(Bytes(100));
    expectFailure(VXR_GENERAL);
}

TEST_F(Exchange, AResetAnswersWithTheResultOfReconnecting) {
    expectReset();
    EXPECT_EQ(link.driver->reset(link.slot), VXR_OK);
    expectReset(SCARD_W_REMOVED_CARD);
    EXPECT_EQ(link.driver->reset(link.slot), VXR_CARD_REMOVED);
}

}  // namespace
