/*
 * Runs the file functions that go by directory and name against simulated .NET cards. The fixture
 * binds a context to a personalised card; tests that write log the user in first, while reading
 * and listing need no login. Results are compared with the card image itself. General nrv_
 * functions and nrvnet_ functions are used on the same context, so both have to agree on what the
 * card holds.
 */
#include "Norvane/fs/create.h"
#include "Norvane/fs/delete.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/marker.h"
#include "Norvane/fs/read.h"
#include "Norvane/md/files.h"
#include "Norvane/net/net_model.h"
#include "Norvane/net/pin_methods.h"
#include "sim/variant.h"
#include "support/bytes.h"
#include "support/engine_test.h"

namespace {

// The engine's context on a simulated .NET card, as the binding leaves it.
class NetFiles : public EachCard<EngineTest> {
protected:
    NetFiles() {
        bindContext(sim::personalise(variant()), {}, {.configured = true});
        // GoogleTest's ASSERT macros do not work in a constructor, so a card of the wrong kind
        // fails the test here without stopping it.
        EXPECT_TRUE(ctx->facts.isNet);
    }
};

INSTANTIATE_TEST_SUITE_P(, NetFiles, testing::Values("net", "net6"), cardTestName);

TEST_P(NetFiles, AreReadAndListedByName) {
    reader->edit([](sim::CardImage& image) { image.putFile("mscp", "kxc00", countingBytes(50)); });
    Buffer data;
    ASSERT_EQ(nrv_readByName(*ctx, "mscp", "kxc00", data), VXR_OK);
    EXPECT_EQ(toBytes(data.view()), countingBytes(50));
    FileInfo info;
    ASSERT_EQ(nrv_getInfoByName(*ctx, "mscp", "kxc00", info), VXR_OK);
    EXPECT_EQ(info.size, 50);
    // The missing directory is what gets reported, not the missing file in it.
    EXPECT_EQ(nrv_getInfoByName(*ctx, "nothere", "kxc00", info), static_cast<VxResult>(SCARD_E_DIR_NOT_FOUND));

    MdFileInfo mdInfo;
    ASSERT_EQ(nrv_md_getFileInfo(*ctx, "mscp", "kxc00", mdInfo), VXR_OK);
    EXPECT_EQ(mdInfo.size, 50U);
    EXPECT_EQ(mdInfo.access, FileAccessKind::EveryoneReadUserWrite);

    Buffer names;
    ASSERT_EQ(nrv_md_enumFiles(*ctx, "mscp", names), VXR_OK);
    std::vector<std::string> listed;
    // Each step passes one name and its zero byte, so "kxc00" moves on by 5 + 1 = 6. The loop
    // relies on the last name being terminated too, or strlen would run past the buffer.
    for (const char* at = reinterpret_cast<const char*>(names.data()); at < reinterpret_cast<const char*>(names.end());
         at += std::strlen(at) + 1) {
        listed.emplace_back(at);
    }
    EXPECT_EQ(listed, reader->card().fileNames("mscp"));
    ASSERT_EQ(nrv_md_enumDirs(*ctx, names), VXR_OK);
    EXPECT_FALSE(names.empty());
}

TEST_P(NetFiles, CardcfIsTheMarker) {
    CardMarker marker{};
    ASSERT_EQ(nrvnet_getMarker(*ctx, marker), VXR_OK);
    // The 0xEE filling has to vanish completely: whatever the file does not supply must be zero,
    // as it is in the marker.
    Bytes shown(16, 0xEE);
    ASSERT_EQ(nrv_md_readFile(*ctx, "", "cardcf", shown), VXR_OK);
    EXPECT_EQ(shown, toBytes(marker));
}

TEST_P(NetFiles, TheMarkerIsWrittenToCardcf) {
    ASSERT_EQ(nrvnet_authenticateEx(*ctx, NetAuthMode::Pin, NrvRole::User, asBytes(sim::kUserPin)), VXR_OK);
    CardMarker marker{};
    std::ranges::copy(countingBytes(16, 0x30), marker.begin());
    ASSERT_EQ(nrv_setMarker(*ctx, marker), VXR_OK);
    EXPECT_EQ(reader->card().file("", "cardcf")->at(0), 0x30);
    CardMarker read{};
    ASSERT_EQ(nrvnet_getMarker(*ctx, read), VXR_OK);
    // Sixteen bytes were given, but only the first 6 come back and the other 10 are zero. Code
    // that compares a marker with what it wrote has to allow for this on .NET cards.
    EXPECT_EQ(toBytes(read), countingBytes(6, 0x30) + Bytes(10));
}

TEST_P(NetFiles, AreMadeAndWrittenByName) {
    ASSERT_EQ(nrvnet_authenticateEx(*ctx, NetAuthMode::Pin, NrvRole::User, asBytes(sim::kUserPin)), VXR_OK);
    // The longer name is there first, so a search that compared only the beginning would take
    // kxc001 for kxc00.
    reader->edit([](sim::CardImage& image) { image.putFile("mscp", "kxc001", countingBytes(4)); });
    // Starting from true proves that the call itself sets the flag to false.
    bool existed = true;
    ASSERT_EQ(nrvnet_createFileEx(*ctx, {.dir = "mscp", .name = "kxc00", .size = 4}, &existed), VXR_OK);
    EXPECT_FALSE(existed) << "a longer name is another file";
    ASSERT_EQ(nrvnet_createFileEx(*ctx, {.dir = "mscp", .name = "kxc00", .size = 4}, &existed), VXR_OK);
    EXPECT_TRUE(existed);
    // The file was made with a size of 4, and writing 30 bytes has to enlarge it. The read below
    // must then not fall back on the old length.
    ASSERT_EQ(nrv_md_writeFile(*ctx, "mscp", "kxc00", countingBytes(30)), VXR_OK);
    // file() gives an optional, so a file that is not there compares unequal instead of being
    // dereferenced.
    EXPECT_EQ(reader->card().file("mscp", "kxc00"), countingBytes(30));
    Buffer data;
    ASSERT_EQ(nrv_readByName(*ctx, "mscp", "kxc00", data), VXR_OK);
    EXPECT_EQ(toBytes(data.view()), countingBytes(30));
}

// Directories and files come and go by their whole names, and a directory stays while it holds a file.
TEST_P(NetFiles, DirectoriesAndFilesAreMadeAndDeletedByName) {
    ASSERT_EQ(nrvnet_authenticateEx(*ctx, NetAuthMode::Pin, NrvRole::User, asBytes(sim::kUserPin)), VXR_OK);
    ASSERT_EQ(nrv_createDir(*ctx, "newdir", DirAccessKind::User), VXR_OK);
    // Making a directory again succeeds, whereas making a file again is reported as VXR_EXISTS
    // below.
    ASSERT_EQ(nrv_createDir(*ctx, "newdir", DirAccessKind::User), VXR_OK);
    ASSERT_EQ(nrv_createEF(*ctx, {.dir = "newdir", .name = "file1", .size = 8}), VXR_OK);
    EXPECT_EQ(reader->card().file("newdir", "file1"), Bytes(8));
    EXPECT_EQ(nrv_createEF(*ctx, {.dir = "newdir", .name = "file1", .size = 8}), VXR_EXISTS);
    // Files and directories share their names: a file in the root cannot be called like a
    // directory there.
    EXPECT_EQ(nrv_createEF(*ctx, {.dir = "", .name = "newdir", .size = 8}), VXR_EXISTS);

    EXPECT_EQ(nrv_deleteDir(*ctx, "newdir"), VXR_DIR_NOT_EMPTY);
    // "file" is only the beginning of "file1", so nothing may be deleted.
    EXPECT_EQ(nrv_DELETE(*ctx, "newdir", "file"), VXR_NOT_FOUND);
    ASSERT_EQ(nrv_DELETE(*ctx, "newdir", "file1"), VXR_OK);
    EXPECT_FALSE(reader->card().file("newdir", "file1").has_value());
    ASSERT_EQ(nrv_deleteDir(*ctx, "newdir"), VXR_OK);
    EXPECT_EQ(nrv_deleteDir(*ctx, "newdir"), static_cast<VxResult>(SCARD_E_DIR_NOT_FOUND));
}

// A file that the card lists but has never written, as its properties say, is there to be written: its creation
// succeeds and leaves it as it is.
TEST_P(NetFiles, AFileListedButNeverWrittenIsTakenAsMade) {
    ASSERT_EQ(nrvnet_authenticateEx(*ctx, NetAuthMode::Pin, NrvRole::User, asBytes(sim::kUserPin)), VXR_OK);
    reader->edit([](sim::CardImage& card) {
        card.putDirectory("data");
        // The simulated card keys its files by directory, backslash and name. Empty content is
        // what sets this file apart from the one above, whose second creation gave VXR_EXISTS.
        card.net.files["data\\file1"] = {.content = {}, .access = {0x00, 0x00, 0x2C}};
    });
    reader->clearHistory();
    EXPECT_EQ(nrv_createEF(*ctx, {.dir = "data", .name = "file1", .size = 8}), VXR_OK);
    // The requested size of 8 is not applied, and the file stays empty until something is written.
    EXPECT_EQ(reader->card().file("data", "file1"), Bytes());
}

// The card refuses a directory that is there already in the words it uses for a caller who may not make one.
TEST_P(NetFiles, ADirectoryIsMadeOnlyWhenTheCardMadeItOrHasIt) {
    EXPECT_EQ(nrv_createDir(*ctx, "newdir", DirAccessKind::User), VXR_ACCESS_DENIED) << "nobody is logged in";
    EXPECT_FALSE(reader->card().net.directories.contains("newdir"));

    ASSERT_EQ(nrvnet_authenticateEx(*ctx, NetAuthMode::Pin, NrvRole::User, asBytes(sim::kUserPin)), VXR_OK);
    DirDir dirs;
    // The directories are listed before "other" appears, so anything the engine kept from this
    // listing lacks it. Creation still has to find out that it exists and not pass the card's
    // refusal on as a denial.
    ASSERT_EQ(nrv_readDirDir(*ctx, dirs), VXR_OK);
    reader->edit([](sim::CardImage& image) { image.putDirectory("other"); });
    EXPECT_EQ(nrv_createDir(*ctx, "other", DirAccessKind::User), VXR_OK) << "another program made it meanwhile";
}

}  // namespace
