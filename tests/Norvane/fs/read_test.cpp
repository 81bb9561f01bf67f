/*
 * Follows reads from the engine to the simulated card and back, looking at both the bytes returned
 * and the commands the card received. File information and content are cached separately, and the
 * tests pin down what may enter those caches: full content and the card's word that a file is
 * missing, but no result of a failed or doubtful exchange. Most tests clear the command history
 * just before the step they measure, so that a count covers that step alone. Files are placed on
 * the card image past the engine.
 */
#include "Norvane/fs/read.h"

#include "Norvane/fs/directory.h"
#include "Norvane/fs/file_cache.h"
#include "support/card_test.h"
#include "support/pin_context.h"

namespace {

constexpr FileId kFileOfTest = 0x0777;

class ReadFiles : public BoundContextTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        bind(sim::Variant::named(GetParam()));
        reader->clearHistory();
    }

    Bytes stored(FileId id) const { return reader->card().files.at(id).content; }

    // A file of the card's own, outside the catalogues, that anyone may read.
    void putFile(FileId id, const Bytes& content) {
        reader->edit([&](sim::CardImage& card) {
            // Copying the file directory's entry brings its access rules along, and only the
            // content is replaced. The new file is not entered in any catalogue, so it can be
            // reached by its id but not by a name.
            sim::File file = card.files.at(kFileFileDir);
            file.content = content;
            card.files[id] = file;
        });
    }

    std::vector<sim::Command> readCommands() const {
        std::vector<sim::Command> reads;
        for (const sim::Command& command : reader->commands()) {
            if (command.ins == kReadBinary) reads.push_back(command);
        }
        return reads;
    }
};

INSTANTIATE_TEST_SUITE_P(, ReadFiles, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

TEST_P(ReadFiles, AWholeFileIsReadOnceAndThenComesFromTheCache) {
    Buffer data;
    ASSERT_EQ(nrv_readFile(*ctx, kFileFileDir, data), VXR_OK);
    EXPECT_EQ(toBytes(data.view()), stored(kFileFileDir));
    EXPECT_GE(commandCount(kReadBinary), 1U);

    reader->clearHistory();
    newCall();
    Buffer again;
    ASSERT_EQ(nrv_readFile(*ctx, kFileFileDir, again), VXR_OK);
    EXPECT_EQ(toBytes(again.view()), stored(kFileFileDir));
    // Zero commands means that not even a selection was sent, so both the information and the
    // content came from the cache.
    EXPECT_EQ(reader->commands().size(), 0U);
}

TEST_P(ReadFiles, ALongFileIsReadInPiecesOf216Bytes) {
    putFile(kFileOfTest, countingBytes(500));
    Buffer data;
    ASSERT_EQ(nrv_readFile(*ctx, kFileOfTest, data), VXR_OK);
    EXPECT_EQ(toBytes(data.view()), countingBytes(500));
    std::vector<std::pair<size_t, size_t>> pieces;
    for (const sim::Command& read : readCommands()) {
        // P1 and P2 form the offset, high byte first: the third piece starts at 432 = 0x01B0, sent
        // as 01 and B0.
        pieces.emplace_back(read.p1 << 8 | read.p2, read.answer.size());
    }
    // 500 bytes split into 216 + 216 + 68, and no further read is sent to look for the end.
    EXPECT_EQ(pieces, (std::vector<std::pair<size_t, size_t>>{{0, 216}, {216, 216}, {432, 68}}));
}

TEST_P(ReadFiles, AFileThatTheCardHasNotIsRememberedAsMissing) {
    Buffer data;
    FileInfo info;
    EXPECT_EQ(nrv_readFile(*ctx, kFileOfTest, data), VXR_NOT_FOUND);
    reader->clearHistory();
    // The absence itself is cached, for the content and the information alike. The engine will
    // thus not notice by itself when such a file appears on the card.
    EXPECT_EQ(nrv_readFile(*ctx, kFileOfTest, data), VXR_NOT_FOUND);
    EXPECT_EQ(nrv_GET_INFO(*ctx, kFileOfTest, info), VXR_NOT_FOUND);
    EXPECT_EQ(reader->commands().size(), 0U);
}

TEST_P(ReadFiles, ATransportFailureIsNeverRemembered) {
    putFile(kFileOfTest, countingBytes(40));
    // The applet is selected, so the next selection is that of the file.
    reader->inject({.kind = sim::Fault::Kind::TransportError, .ins = kSelect});
    Buffer data;
    FileInfo info;
    EXPECT_NE(nrv_GET_INFO(*ctx, kFileOfTest, info), VXR_OK);
    // Unlike the card's own answer that a file is missing, a broken exchange says nothing about
    // the file. If it were remembered, the read below would fail although the file is there.
    EXPECT_FALSE(nrv_getCachedFileInfo(*ctx, kFileOfTest, info));

    ASSERT_EQ(nrv_readFile(*ctx, kFileOfTest, data), VXR_OK);
    EXPECT_EQ(toBytes(data.view()), countingBytes(40));
}

TEST_P(ReadFiles, APartialReadIsNeitherHandedOutNorCached) {
    putFile(kFileOfTest, countingBytes(500));
    // The first 216 of the 500 bytes arrive and the second read fails, so the engine is left
    // holding a piece of the file.
    reader->inject({.kind = sim::Fault::Kind::TransportError, .nth = 2, .ins = kReadBinary});
    Buffer data;
    // Known content in the buffer shows that a failed read does not touch it, not even with the
    // piece that arrived.
    ASSERT_TRUE(data.assign(ascii("as it was")) == VXR_OK);
    EXPECT_NE(nrv_readFile(*ctx, kFileOfTest, data), VXR_OK);
    EXPECT_EQ(toBytes(data.view()), ascii("as it was"));

    Buffer cached;
    EXPECT_FALSE(nrv_getCachedFileData(*ctx, kFileOfTest, cached));
    ASSERT_EQ(nrv_readFile(*ctx, kFileOfTest, data), VXR_OK);
    EXPECT_EQ(toBytes(data.view()), countingBytes(500));
}

TEST_P(ReadFiles, AFileIsSelectedBeforeEveryReadWhateverTheCacheSays) {
    putFile(kFileOfTest, countingBytes(30));
    FileInfo info;
    ASSERT_EQ(nrv_GET_INFO(*ctx, kFileOfTest, info), VXR_OK);
    // The information on the test file is now cached, but the card has another file selected. READ
    // BINARY works on the selected file, so reading on the strength of the cache would return the
    // file directory's bytes.
    ASSERT_EQ(nrv_SELECT_FILE_BY_ID(*ctx, kFileFileDir), VXR_OK);

    reader->clearHistory();
    Buffer data;
    ASSERT_EQ(nrv_readFile(*ctx, kFileOfTest, data), VXR_OK);
    EXPECT_EQ(toBytes(data.view()), countingBytes(30));
    const std::vector<sim::Command> commands = reader->commands();
    ASSERT_GE(commands.size(), 2U);
    EXPECT_EQ(commands[0].ins, kSelect);
    // The first command has to select the test file, whose id 0x0777 is sent as two bytes, high
    // byte first.
    EXPECT_EQ(commands[0].data, hex("0777"));
}

TEST_P(ReadFiles, FileInformationIsCachedUnlessTheSettingSaysOtherwise) {
    FileInfo info;
    ASSERT_EQ(nrv_GET_INFO(*ctx, kFileFileDir, info), VXR_OK);
    EXPECT_EQ(info.id, kFileFileDir);
    EXPECT_EQ(info.size, stored(kFileFileDir).size());
    EXPECT_EQ(info.status, kFileOperational);
    reader->clearHistory();
    ASSERT_EQ(nrv_GET_INFO(*ctx, kFileFileDir, info), VXR_OK);
    EXPECT_EQ(commandCount(kSelect), 0U);

    setSetting("DisableCacheFileInfo", 1);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(nrv_GET_INFO(*ctx, kFileFileDir, info), VXR_OK);
    // The history still counts from the cached call, which sent no selection, so both come from
    // the two calls made under the setting: one each.
    EXPECT_EQ(commandCount(kSelect), 2U);
    setSetting("DisableCacheFileInfo", 0);
    // Once the setting is back at 0, the information is available again without another call to
    // the card.
    EXPECT_TRUE(nrv_getCachedFileInfo(*ctx, kFileFileDir, info));
}

TEST_P(ReadFiles, AnAnswerForAnotherFileIsRefused) {
    putFile(kFileOfTest, countingBytes(30));
    reader->inject({.kind = sim::Fault::Kind::AlteredPlainAnswer, .ins = kSelect, .alter = [](Bytes& answer) {
                        const Bytes idTag = hex("83 02");
                        const auto id = std::search(answer.begin(), answer.end(), idTag.begin(), idTag.end());
                        // id points at the tag, so id[3] is the low byte of the file id: 83 02 07
                        // 77 becomes 83 02 07 76. The answer stays well formed and is merely about
                        // another file.
                        if (id != answer.end()) id[3] ^= 1;
                    }});
    FileInfo info;
    // Accepting the answer would tie another file's size and access rules to this id, and caching
    // it would keep the mistake alive.
    EXPECT_EQ(nrv_GET_INFO(*ctx, kFileOfTest, info), CKR_FUNCTION_FAILED);
    EXPECT_FALSE(nrv_getCachedFileInfo(*ctx, kFileOfTest, info));
}

TEST_P(ReadFiles, OnlyAFileThatAnyoneMayReadGoesIntoThePublicCache) {
    reader->edit([](sim::CardImage& card) {
        card.putFile("mscp", "open", countingBytes(20));
        card.putFile("mscp", "closed", countingBytes(30), sim::FileAccess::UserReadsAndWrites);
    });
    // "closed" can be read only by the user, so without this login the second read would be
    // refused.
    logInUser();
    Buffer open;
    Buffer closed;
    ASSERT_EQ(nrv_readByName(*ctx, "mscp", "open", open), VXR_OK);
    ASSERT_EQ(nrv_readByName(*ctx, "mscp", "closed", closed), VXR_OK);
    EXPECT_EQ(toBytes(closed.view()), countingBytes(30));

    size_t publicEntries = 0;
    size_t privateEntries = 0;
    // Both tuples need one common type to stand in a braced list; the two names qualify because
    // each literal is deduced as const char*. The counters are passed by address so that the loop
    // can raise the right one.
    for (const auto& [name, cache, counter] : {std::tuple{"open", &ctx->publicCache, &publicEntries},
                                               std::tuple{"closed", &ctx->privateCache, &privateEntries}}) {
        FileId id = 0;
        ASSERT_EQ(nrv_FILE_NAME_TO_ID(*ctx, "mscp", name, id), VXR_OK);
        Buffer entry;
        // The entry is named after the file id in four hexadecimal digits, so 0x0777 would give
        // fs_0777_data. The same name is looked up in both caches.
        const CacheName entryName = cacheName("fs_%04x_data", id);
        if (vxCacheGet(*cache, entryName, entry) == VXR_OK) ++*counter;
        // Being in the right cache is not enough: the conditional picks the other one, which must
        // not hold the content as well.
        EXPECT_NE(vxCacheGet(cache == &ctx->publicCache ? ctx->privateCache : ctx->publicCache, entryName, entry),
                  VXR_OK)
            << name;
    }
    EXPECT_EQ(publicEntries, 1U);
    EXPECT_EQ(privateEntries, 1U);
}

TEST_P(ReadFiles, NamesLeadToTheirFiles) {
    reader->edit([](sim::CardImage& card) { card.putFile("mscp", "kxc00", countingBytes(90)); });
    Buffer data;
    ASSERT_EQ(nrv_readByName(*ctx, "mscp", "kxc00", data), VXR_OK);
    EXPECT_EQ(toBytes(data.view()), countingBytes(90));
    FileInfo info;
    ASSERT_EQ(nrv_getInfoByName(*ctx, "mscp", "kxc00", info), VXR_OK);
    EXPECT_EQ(info.size, 90U);
    // The name is looked up in the given directory only; the root does not lead to a file that
    // lies in mscp.
    EXPECT_EQ(nrv_readByName(*ctx, "", "kxc00", data), VXR_NOT_FOUND);
    EXPECT_EQ(nrv_checkDirExists(*ctx, "mscp"), VXR_OK);
    // The empty name stands for the root directory, which counts as existing.
    EXPECT_EQ(nrv_checkDirExists(*ctx, ""), VXR_OK);
    EXPECT_EQ(nrv_checkDirExists(*ctx, "nothere"), static_cast<VxResult>(SCARD_E_DIR_NOT_FOUND));
}

}  // namespace
