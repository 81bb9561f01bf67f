/*
 * Writes to one file on simulated cards and examines the commands sent, the bytes stored and what
 * the engine remembers afterwards. The fixture makes the file, logs the user in and reads the
 * content once, so that the writes start with a filled cache. A write of the same size sends only
 * the changed stretch, while another size makes the file anew. After each test the card image is
 * checked for inconsistencies, which catches a catalogue that no longer fits its files.
 */
#include "Norvane/fs/write.h"

#include "Norvane/card/card_figures.h"
#include "Norvane/card/card_props.h"
#include "Norvane/fs/bound_context.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/read.h"
#include "support/card_test.h"

namespace {

constexpr uint8_t kUpdateBinary = 0xD6;
constexpr uint8_t kCreateFile = 0xE0;
constexpr uint8_t kDeleteFile = 0xE4;

class WriteFiles : public BoundContextTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        bind(sim::Variant::named(GetParam()));
        reader->edit([](sim::CardImage& card) { card.putFile("mscp", "data", countingBytes(100)); });
        ASSERT_EQ(nrv_FILE_NAME_TO_ID(*ctx, "mscp", "data", id), VXR_OK);
        logInUser();
        Buffer data;
        // This read gives the engine the content to compare new data with. Without it the engine
        // could not know that nothing changed without asking the card, and the history is cleared
        // afterwards so that the read does not count.
        ASSERT_EQ(nrv_readFile(*ctx, id, data), VXR_OK);
        reader->clearHistory();
    }

    void TearDown() override {
        // The check has to come before the base class takes the fixture down, as it still needs
        // the reader.
        EXPECT_EQ(sim::inconsistencies(reader->card()), "");
        BoundContextTest::TearDown();
    }

    Bytes stored() const { return *reader->card().file("mscp", "data"); }

    std::vector<sim::Command> commandsOf(uint8_t ins) const {
        std::vector<sim::Command> found;
        for (const sim::Command& command : reader->commands()) {
            if (command.ins == ins) found.push_back(command);
        }
        return found;
    }

    FileId id = 0;
};

INSTANTIATE_TEST_SUITE_P(, WriteFiles, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

TEST_P(WriteFiles, SendOnlyTheBytesThatChanged) {
    EXPECT_EQ(nrvmd_WRITE(*ctx, id, countingBytes(100)), VXR_OK);
    EXPECT_EQ(reader->commands().size(), 0U) << "nothing changed";

    Bytes changed = countingBytes(100);
    changed[10] = 0xAA;
    changed[20] = 0xBB;
    ASSERT_EQ(nrvmd_WRITE(*ctx, id, changed), VXR_OK);
    EXPECT_EQ(stored(), changed);
    const std::vector<sim::Command> updates = commandsOf(kUpdateBinary);
    ASSERT_EQ(updates.size(), 1U);
    EXPECT_EQ(updates[0].p1 << 8 | updates[0].p2, 10);
    // One command covers everything from the first changed byte to the last, offsets 10 to 20,
    // which makes 11 bytes. The 9 unchanged bytes between them are sent along.
    EXPECT_EQ(updates[0].data, Bytes(changed.begin() + 10, changed.begin() + 21));

    reader->clearHistory();
    Buffer read;
    ASSERT_EQ(nrv_readFile(*ctx, id, read), VXR_OK);
    EXPECT_EQ(toBytes(read.view()), changed);
    EXPECT_EQ(reader->commands().size(), 0U) << "the cache holds what was written";
}

TEST_P(WriteFiles, MakeAFileOfAnotherSizeAnew) {
    // The rules are copied before the write, because the file is deleted and made again. The new
    // file has to keep both its id and these rules.
    const sim::AccessRules rules = reader->card().files.at(id).rules;
    ASSERT_EQ(nrvmd_WRITE(*ctx, id, countingBytes(300, 7)), VXR_OK);
    EXPECT_EQ(stored(), countingBytes(300, 7));
    EXPECT_EQ(reader->card().files.at(id).rules, rules);
    EXPECT_EQ(commandsOf(kDeleteFile).size(), 1U);
    EXPECT_EQ(commandsOf(kCreateFile).size(), 1U);
    // Among the updates of the file directory and the free space, the file's content goes whole.
    const Bytes content = countingBytes(300, 7);
    std::vector<std::pair<size_t, size_t>> pieces;
    for (const sim::Command& update : commandsOf(kUpdateBinary)) {
        const size_t offset = update.p1 << 8 | update.p2;
        // The length is compared first, so that std::equal does not read beyond the 300 bytes of
        // content.
        const bool ofContent = offset + update.data.size() <= content.size() &&
                               std::equal(update.data.begin(), update.data.end(), content.begin() + offset);
        // Matching bytes alone do not prove that an update belongs to the file, since a short
        // catalogue update could match by chance. The pieces of 216 and 84 bytes are well above
        // the limit of 21.
        if (ofContent && update.data.size() > 21) pieces.emplace_back(offset, update.data.size());
    }
    EXPECT_EQ(pieces, (std::vector<std::pair<size_t, size_t>>{{0, 216}, {216, 84}}));

    FileInfo info;
    ASSERT_EQ(nrv_GET_INFO(*ctx, id, info), VXR_OK);
    EXPECT_EQ(info.size, 300);
    FileDir files;
    ASSERT_EQ(nrv_readFileDir(*ctx, "mscp", files), VXR_OK);
    // The size is kept in two places, the file's own information and its record in the file
    // directory, and both must say 300.
    EXPECT_EQ(files[*nrv_findEF(files, "mscp", "data")].size, 300);
}

TEST_P(WriteFiles, ForgetWhatTheyCannotBeSureOf) {
    // The update is carried out and only its answer is lost: the engine sees a failure although
    // the card already holds the new byte.
    reader->inject({.kind = sim::Fault::Kind::TransportError, .ins = kUpdateBinary, .afterExecution = true});
    Bytes changed = countingBytes(100);
    changed[50] = 0;
    EXPECT_NE(nrvmd_WRITE(*ctx, id, changed), VXR_OK);
    Buffer read;
    ASSERT_EQ(nrv_readFile(*ctx, id, read), VXR_OK);
    // Neither the old content nor the new can be assumed after such a failure, so the cached copy
    // has to go and the card decides.
    EXPECT_EQ(toBytes(read.view()), stored()) << "read again from the card";
}

TEST_P(WriteFiles, AreRefusedByTheCardWithoutTheRightToWrite) {
    // These commands go straight to the card, past the engine, which therefore still takes the
    // user to be logged in. The second is sent only if the first is not answered with 9000. The
    // refusal of the write then has to come from the card itself.
    ASSERT_TRUE(connection->send(hex("00 21 FF 81 00")).status == 0x9000 ||
                connection->send(hex("00 20 FF 81 00")).status == 0x9000);
    EXPECT_EQ(nrvmd_WRITE(*ctx, id, countingBytes(100, 1)), VXR_ACCESS_DENIED);
    EXPECT_EQ(stored(), countingBytes(100));
}

TEST_P(WriteFiles, MakeTheMissingCardIdentifierFileAndCountItsCost) {
    if (reader->card().chip.applet < sim::AppletVersion{4, 4}) return;
    reader->edit([](sim::CardImage& card) { card.files.erase(kFileCardGuid); });
    logInAdmin();
    CardPropertiesRecord before;
    ASSERT_EQ(nrv_readStoredCardProps(*ctx, before), VXR_OK);

    ASSERT_EQ(nrv_writeCardGuid(*ctx, countingBytes(16, 1)), VXR_OK);
    ASSERT_TRUE(reader->card().files.contains(kFileCardGuid));
    // The size is taken from the file as made, not from the 16 bytes handed in, because the card's
    // memory is charged for the whole file.
    const int64_t size = static_cast<int64_t>(reader->card().files.at(kFileCardGuid).content.size());
    CardPropertiesRecord after;
    ASSERT_EQ(nrv_readStoredCardProps(*ctx, after), VXR_OK);
    if (ctx->facts.isEepromMemTrusty) {
        EXPECT_EQ(after.freeSpace, reader->card().freeMemory) << "the card's own figure wins";
    } else {
        // The free space falls by the content and a fixed overhead: a file of 16 bytes would cost
        // 16 + kFileOverhead. Signed 64-bit arithmetic keeps the difference meaningful even if the
        // figure rose.
        EXPECT_EQ(int64_t{before.freeSpace} - after.freeSpace, size + kFileOverhead);
    }
}

}  // namespace
