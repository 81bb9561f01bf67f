// The driver and the exchange against simulated cards on both protocols.
#include "TOOL/base/errors.h"
#include "apdu/exchange.h"
#include "sim/connection.h"
#include "support/attach.h"
#include "support/bytes.h"

namespace {

constexpr uint8_t kAppletId[] = {0xA0, 0x00, 0x00, 0x00, 0x18, 0x80, 0x00, 0x00, 0x00, 0x06, 0x62};

class SimTransport : public AttachedTest, public testing::WithParamInterface<const char*> {
protected:
    SimTransport() : reader(sim::plugReader(sim::Variant::named(GetParam()))), card(*reader) {
        kPcscDriver.initSlot(link.slot);
        link.driver = &kPcscDriver;
        link.slot.hContext = card.context();
        link.slot.hCard = card.handle();
        link.slot.activeProtocol = card.isT0() ? kProtocolT0 : kProtocolT1;
        Apdu select(kClaIso, Ins::Select, 0x04, 0x00);
        EXPECT_EQ(apduExchange(link, select.add(kAppletId)), VXR_OK);
        EXPECT_EQ(select.sw, Sw::Ok);
        // The SELECT above is dropped from the history, so that wire() and commands() hold what
        // the test itself sends. ChainsLongCommands counts on this when it expects exactly two
        // exchanges.
        reader->clearHistory();
    }

    // The card's answers that had SW1 `first`.
    size_t answersWithSw1(uint8_t first) const {
        // The status word is the last two bytes of an answer, so SW1 is the second from the end.
        // Shorter answers are skipped first, because size() - 2 would wrap around.
        return static_cast<size_t>(std::ranges::count_if(reader->wire(), [first](const sim::Exchange& exchange) {
            return exchange.answer.size() >= 2 && exchange.answer[exchange.answer.size() - 2] == first;
        }));
    }

    // The card is built from *reader, and members are initialised in the order of their
    // declaration, so the reader has to stay first.
    std::unique_ptr<sim::Reader> reader;
    sim::Connection card;
    CardLink link;
};

INSTANTIATE_TEST_SUITE_P(, SimTransport, testing::Values("plus", "cc"));

TEST_P(SimTransport, TakesTheLengthThatTheCardAsksForAndCollectsTheRest) {
    const sim::AppletVersion applet = sim::Variant::named(GetParam()).applet;
    // Revision 1 becomes the letter A: major 4, minor 5, build 0 and revision 1 give "4.5.0.A".
    const std::string text = std::to_string(applet.major) + "." + std::to_string(applet.minor) + "." +
                             std::to_string(applet.build) + "." + static_cast<char>('A' + applet.revision - 1);
    // The object takes at least ten bytes, three of head and seven of text, so an Le of 2 is too
    // short for it.
    for (const int32_t le : {2, kLeMax}) {
        Apdu apdu(kClaIso, Ins::GetData, 0xDF, 0x30, le);
        ASSERT_EQ(apduExchange(link, apdu), VXR_OK);
        EXPECT_EQ(apdu.sw, Sw::Ok);
        EXPECT_EQ(toHex(apdu.answer()), toHex(hex("DF 30") + Bytes{static_cast<uint8_t>(text.size())} + ascii(text)));
    }
    // T=1 hands out what exceeds Le through 61xx; T=0 names the right Le with 6Cxx.
    EXPECT_GE(answersWithSw1(card.isT0() ? kSw1WrongLe : kSw1MoreData), 1U);
}

TEST_P(SimTransport, ChainsLongCommands) {
    // A short command carries at most 255 bytes of data, so 300 bytes need two: the first has the
    // chaining bit 0x10 in its class byte, the last has it clear.
    const Bytes data = countingBytes(300);
    Apdu apdu(kClaIso, Ins::PutData, 0x00, 0xFF);
    ASSERT_EQ(apduExchange(link, apdu.add(data)), VXR_OK);

    const std::vector<sim::Exchange> wire = reader->wire();
    ASSERT_EQ(wire.size(), 2U);
    EXPECT_EQ(wire[0].command[0], 0x10);
    EXPECT_EQ(wire[1].command[0], 0x00);
    const std::vector<sim::Command> commands = reader->commands();
    ASSERT_EQ(commands.size(), 1U);
    EXPECT_EQ(toHex(commands[0].data), toHex(data));
    EXPECT_EQ(valueOf(apdu.sw), commands[0].status);
}

TEST_P(SimTransport, AResetCardIsReportedAndReconnected) {
    reader->reset();
    Apdu apdu(kClaIso, Ins::GetData, 0xDF, 0x30, kLeMax);
    // The exchange returns a general error, while the cause stays in the thread's last error and
    // the slot keeps the general code.
    EXPECT_EQ(apduExchange(link, apdu), VXR_COMM_ERROR);
    EXPECT_EQ(getThreadLastError(), static_cast<uint32_t>(SCARD_W_RESET_CARD));
    EXPECT_EQ(link.slot.lastError, VXR_COMM_ERROR);

    EXPECT_EQ(link.driver->reset(link.slot), VXR_OK);
    ASSERT_EQ(apduExchange(link, apdu), VXR_OK);
    // After a reset the card manager answers, and knows nothing of the applet's objects.
    EXPECT_EQ(apdu.sw, Sw::InsNotSupported);
}

}  // namespace
