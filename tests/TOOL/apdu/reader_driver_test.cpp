#include "pcsc/reader_driver.h"

#include "TOOL/base/errors.h"
#include "apdu/exchange.h"
#include "scripted_reader.h"
#include "support/trace_reader.h"
#include "windows/module.h"

namespace {

using ReaderDriver = ScriptedReaderTest;

class TracedReaderDriver : public TracingOn, public ScriptedReaderTest {};

TEST_F(TracedReaderDriver, ShowsBodiesOnlyAsSecrets) {
    if (!traced()) return;
    const Bytes pin = ascii("24681357");
    const Bytes key = countingBytes(24, 0x41);
    Apdu apdu(0x00, Ins::Verify, 0x00, 0x81);
    expectApdu(hex("00 20 00 81 08") + pin, key + hex("63 C2"));
    ASSERT_EQ(apduExchange(link, apdu.add(pin)), VXR_OK);

    EXPECT_TRUE(neverTracedInClear(pin));
    EXPECT_TRUE(neverTracedInClear(key));
    EXPECT_TRUE(tracedAsSecret(pin));
    EXPECT_TRUE(tracedAsSecret(key));
    bool sawHeader = false;
    bool sawStatus = false;
    for (const TracedRecord& record : tracedRecords()) {
        if (record.module != "PCSC" || record.text != "pcscAPDU") continue;
        for (const TracedItem& item : record.items) {
            sawHeader = sawHeader || (item.name == "header" && !item.secret() && item.value == hex("00 20 00 81"));
            sawStatus = sawStatus || (item.name == "status" && !item.secret() && item.value == hex("63 C2"));
        }
    }
    EXPECT_TRUE(sawHeader);
    EXPECT_TRUE(sawStatus);
}

TEST_F(ReaderDriver, TheSlotKeepsTheLastFailureUntilItIsReleased) {
    Apdu apdu(0x00, Ins::GetData, 0xDF, 0x30, kLeMax);
    expectApdu(hex("00 CA DF 30 00"), {}, SCARD_W_REMOVED_CARD);
    EXPECT_EQ(apduExchange(link, apdu), VXR_CARD_REMOVED);
    EXPECT_EQ(link.slot.lastError, VXR_CARD_REMOVED);
    EXPECT_GT(link.slot.lastUseTime, 0);

    expectApdu(hex("00 CA DF 30 00"), hex("90 00"));
    EXPECT_EQ(apduExchange(link, apdu), VXR_OK);
    EXPECT_EQ(link.slot.lastError, VXR_CARD_REMOVED);

    EXPECT_EQ(link.driver->finalSlot(link.slot), VXR_OK);
    EXPECT_EQ(link.slot.lastError, VXR_OK);
    EXPECT_EQ(link.slot.lastUseTime, 0);
    EXPECT_GT(link.slot.releaseTime, 0);
    EXPECT_EQ(link.slot.hCard, 0U);
}

TEST_F(ReaderDriver, AnEndingProcessReleasesNoSlot) {
    const ScopedValue ending(moduleState.detaching, true);
    EXPECT_EQ(link.driver->finalSlot(link.slot), VXR_OK);
    EXPECT_EQ(link.slot.releaseTime, 0);
}

}  // namespace
