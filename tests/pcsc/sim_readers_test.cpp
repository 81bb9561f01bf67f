// What the reader features find out about simulated readers.
#include "apdu/reader_features.h"
#include "sim/connection.h"
#include "support/attach.h"
#include "support/card_test.h"

namespace {

// Joins a simulated reader, a connection to it and a CardLink by hand, so that getReaderConfig can
// be called without going through the card module's entry points.
class SimReaders : public AttachedTest {
protected:
    void plug(const sim::ReaderOptions& options) {
        // A test may plug several readers in turn. The old connection refers to the old reader and
        // has to go before the next line replaces that.
        card.reset();
        reader = sim::plugReader(sim::Variant::plus(), options);
        card = std::make_unique<sim::Connection>(*reader);
        link = std::make_unique<CardLink>();
        link->driver = &kPcscDriver;
        kPcscDriver.initSlot(link->slot);
        ASSERT_TRUE(link->slot.name.assign(reader->name()));
        // Borrowed from the connection, which must stay open as long as the link is used.
        link->slot.hContext = card->context();
        link->slot.hCard = card->handle();
        link->slot.activeProtocol = kProtocolT1;
        vxCacheInit(link->publicCache, CacheKind::Public, {});
        vxCacheInit(link->privateCache, CacheKind::Private, {});
        vxCacheBeginTransaction(link->publicCache, {});  // no file for a card without a serial
        ASSERT_EQ(vxCacheBeginTransaction(link->privateCache, {}), VXR_OK);
    }

    // What a new slot of the same context finds.
    VxResult ask() {
        // Clears what the slot has learnt of its reader. The name and handles are not set again
        // afterwards, so initSlot has to leave them in place.
        kPcscDriver.initSlot(link->slot);
        return getReaderConfig(*link, cfg, properties);
    }

    // Members are destroyed in reverse order: the link first, then the connection whose handles it
    // holds, then the reader.
    std::unique_ptr<sim::Reader> reader;
    std::unique_ptr<sim::Connection> card;
    std::unique_ptr<CardLink> link;
    ReaderConfig cfg;
    Buffer properties;
};

TEST_F(SimReaders, TellsAPinPadFromARegularReader) {
    const struct {
        sim::ReaderKind kind;
        bool canModify;
        ReaderKind found;
    } cases[] = {
        {sim::ReaderKind::Plain, true, ReaderKind::Regular},
        {sim::ReaderKind::Bare, true, ReaderKind::Regular},
        {sim::ReaderKind::PinPad, true, ReaderKind::PinPad},
        {sim::ReaderKind::PinPad, false, ReaderKind::PinPad},
    };
    for (const auto& c : cases) {
        // A fatal assertion inside plug leaves only plug, so the macro is needed to stop the test
        // as well.
        ASSERT_NO_FATAL_FAILURE(plug({.kind = c.kind, .maxPinSize = 12, .canModifyPin = c.canModify}));
        ask();
        EXPECT_EQ(link->slot.readerKind, c.found);
        EXPECT_EQ(cfg.verifyPIN_CMD != 0, c.found == ReaderKind::PinPad);
        // Changing a PIN needs both a PIN pad and the option; a plain reader has no such command
        // although its row says true.
        EXPECT_EQ(cfg.modifyPIN_CMD != 0, c.found == ReaderKind::PinPad && c.canModify);
        if (c.kind != sim::ReaderKind::Bare) {
            EXPECT_EQ(std::tie(cfg.vendorID, cfg.productID, cfg.bMaxPINSize), std::tuple(0x1209, 0x0001, 12));
            EXPECT_EQ(cfg.firmwareID.view(), "Simulated-V1.0");
        }
        EXPECT_TRUE(properties.empty());
    }
}

TEST_F(SimReaders, AsksASigningReaderOnceByPseudoApdus) {
    // The setting is a list separated by commas, and its second entry is the beginning of this
    // reader's name. It has to be set before ask.
    setSetting("SwysReaderName", "Other,Sim Signing");
    ASSERT_NO_FATAL_FAILURE(plug({.kind = sim::ReaderKind::Signing, .name = "Sim Signing Reader 0"}));
    EXPECT_EQ(ask(), VXR_OK);
    EXPECT_EQ(link->slot.readerKind, ReaderKind::PinPadSwys);
    EXPECT_TRUE(cfg.ppduMode);
    EXPECT_EQ(cfg.verifyPIN_CMD, 6U);
    EXPECT_FALSE(properties.empty());

    const SwysConfig swys = swysGetConfig(*link);
    EXPECT_EQ(swys.valid, 1);
    // The serial fills 32 characters: eight of its own and 24 spaces.
    EXPECT_EQ(std::string(swys.serial.begin(), swys.serial.end()), "SIM00001" + std::string(24, ' '));

    // The slot knows the reader by the serial that it learnt; a new slot asks the reader again, once.
    reader->clearHistory();
    // Called directly, since ask would reset the slot and with it the serial. The history was
    // cleared just before, so an empty wire means that this call sent nothing.
    EXPECT_EQ(getReaderConfig(*link, cfg, properties), VXR_OK);
    EXPECT_EQ(link->slot.readerKind, ReaderKind::PinPadSwys);
    EXPECT_TRUE(reader->wire().empty());
}

}  // namespace
