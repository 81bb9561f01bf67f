/*
 * Creates, writes and deletes files and directories through the engine on four simulated card
 * variants, then looks at the card image to see what really happened. Every test starts with the
 * user logged in and an empty command history, and ends with a check that the card is consistent.
 * A test that edits the image itself must therefore leave its bookkeeping in order. Later tests
 * use the minidriver calls and the root store, which work on the same files.
 */
#include "Norvane/fs/create.h"

#include "Norvane/containers/root_store.h"
#include "Norvane/fs/delete.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/read.h"
#include "Norvane/link/card_files.h"
#include "Norvane/md/files.h"
#include "support/card_test.h"
#include "support/certificates.h"
#include "support/pin_context.h"

namespace {

class ChangeFiles : public BoundContextTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        bind(sim::Variant::named(GetParam()));
        logInUser();
        reader->clearHistory();
    }

    // The card is examined before the base class takes the context down.
    void TearDown() override {
        EXPECT_EQ(sim::inconsistencies(reader->card()), "");
        BoundContextTest::TearDown();
    }

    // Empty when the card has no such file, which lets tests compare with std::nullopt to prove a
    // deletion.
    std::optional<Bytes> stored(const std::string& dir, const std::string& name) const {
        return reader->card().file(dir, name);
    }

    // A failed lookup is recorded without stopping the test, and the id may then still be 0.
    FileId idOf(std::string_view dir, std::string_view name) {
        FileId id = 0;
        EXPECT_EQ(nrv_FILE_NAME_TO_ID(*ctx, dir, name, id), VXR_OK) << name;
        return id;
    }
};

INSTANTIATE_TEST_SUITE_P(, ChangeFiles, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

TEST_P(ChangeFiles, ANewFileHoldsZerosAndTheConditionsOfItsKind) {
    FileId id = 0;
    ASSERT_EQ(nrv_createEF(*ctx, {.dir = "mscp", .name = "new", .size = 30}, &id), VXR_OK);
    EXPECT_EQ(stored("mscp", "new"), Bytes(30));
    // Files made under a free id have 02 as the high byte of that id.
    EXPECT_EQ(id & 0xFF00, 0x0200);
    EXPECT_EQ(reader->card().files.at(id).rules.contact.at(0), 0x43);
    EXPECT_EQ(reader->card().files.at(id).rules.contact.at(3) & 0x0F, 0x00) << "everyone reads";

    FileId again = 0;
    EXPECT_EQ(nrv_createEF(*ctx, {.dir = "mscp", .name = "new", .size = 30}, &again), VXR_EXISTS);
    // Although the call fails, it reports the id of the file that is already there.
    EXPECT_EQ(again, id);
    EXPECT_EQ(nrv_createEF(*ctx, {.dir = "nothere", .name = "new", .size = 30}), VXR_GENERAL);
    // The root already has a directory of that name, and files and directories share their names.
    EXPECT_EQ(nrv_createEF(*ctx, {.dir = "", .name = "mscp", .size = 30}), VXR_EXISTS);

    FileId permanent = 0;
    ASSERT_EQ(nrv_createEF(*ctx, {.dir = "mscp", .name = "fixed", .size = 4, .access = FileAccessKind::Permanent},
                           &permanent),
              VXR_OK);
    const Bytes rules = reader->card().files.at(permanent).rules.contact;
    EXPECT_EQ(rules.at(1), 0xFF) << "nobody deletes";
}

TEST_P(ChangeFiles, ARecordWithoutItsFileGetsTheFileAgain) {
    ASSERT_EQ(nrv_createEF(*ctx, {.dir = "mscp", .name = "lost", .size = 20}), VXR_OK);
    const FileId id = idOf("mscp", "lost");
    reader->edit([&](sim::CardImage& card) {
        // The file vanishes without the engine's help, so the memory it took is given back by
        // hand: 20 bytes of content and 14 more.
        card.freeMemory += 20 + 14;
        card.files.erase(id);
    });
    // Otherwise the engine could go by what it remembers of the file instead of looking at the
    // card.
    vxCacheFree(ctx->publicCache);
    FileId again = 0;
    ASSERT_EQ(nrv_createEF(*ctx, {.dir = "mscp", .name = "lost", .size = 20}, &again), VXR_OK);
    EXPECT_EQ(again, id);
    EXPECT_EQ(stored("mscp", "lost"), Bytes(20));
}

TEST_P(ChangeFiles, ADeletedRecordMakesRoomForTheLaterOnes) {
    for (const char* name : {"one", "two", "three"}) {
        ASSERT_EQ(nrv_createEF(*ctx, {.dir = "mscp", .name = name, .size = 8}), VXR_OK) << name;
    }
    ASSERT_EQ(nrv_DELETE(*ctx, "mscp", "two"), VXR_OK);
    EXPECT_EQ(stored("mscp", "two"), std::nullopt);
    FileDir files;
    ASSERT_EQ(nrv_readFileDir(*ctx, "mscp", files), VXR_OK);
    const auto one = nrv_findEF(files, "mscp", "one");
    const auto three = nrv_findEF(files, "mscp", "three");
    ASSERT_TRUE(one && three);
    // These are positions in the list, not ids: with "two" gone, "three" has moved up to stand
    // directly after "one".
    EXPECT_EQ(*three, *one + 1);
    EXPECT_EQ(nrv_DELETE(*ctx, "mscp", "two"), VXR_NOT_FOUND);

    // The freed id is the next to be taken.
    FileId freed = 0;
    ASSERT_EQ(nrv_findFreeEFID(*ctx, files, freed), VXR_OK);
    FileId taken = 0;
    ASSERT_EQ(nrv_createEF(*ctx, {.dir = "mscp", .name = "four", .size = 8}, &taken), VXR_OK);
    EXPECT_EQ(taken, freed);
}

TEST_P(ChangeFiles, TheCardsOwnFilesAreMadeUnderTheirFixedIds) {
    // The card comes with this file, so it has to go before it can be created again.
    ASSERT_EQ(nrv_DELETE(*ctx, "", "cardapps"), VXR_OK);
    ASSERT_EQ(nrv_createDir(*ctx, "data", DirAccessKind::User), VXR_OK);
    struct Case {
        std::string_view dir;
        std::string_view name;
        FileAccessKind access;
        FileId fixed;  // 0: any free id
    };
    // A fixed id depends on the directory as well as the name. "MC1" in "data" gets one despite
    // its capitals, while "mc1" in "mscp" gets an ordinary id, and so does "cardapps" outside the
    // root.
    const Case cases[] = {
        {"", "cardapps", FileAccessKind::EveryoneReadAdminWrite, kFileCardApps},
        {"data", "MC1", FileAccessKind::Permanent, kFileRole3Config},
        {"data", "mc2", FileAccessKind::Permanent, 0},
        {"data", "mc3", FileAccessKind::EveryoneReadUserWrite, 0},
        {"mscp", "mc1", FileAccessKind::Permanent, 0},
        {"mscp", "cardapps", FileAccessKind::EveryoneReadUserWrite, 0},
    };
    for (const Case& c : cases) {
        FileId id = 0;
        ASSERT_EQ(nrv_createEF(*ctx, {.dir = c.dir, .name = c.name, .size = 8, .access = c.access}, &id), VXR_OK)
            << c.dir << "/" << c.name;
        if (c.fixed != 0) {
            EXPECT_EQ(id, c.fixed) << c.dir << "/" << c.name;
        } else {
            // Ordinary ids start at 0x0205, clear of the ids below it.
            EXPECT_GE(id, 0x0205) << c.dir << "/" << c.name;
        }
        EXPECT_EQ(stored(std::string(c.dir), std::string(c.name)), Bytes(8)) << c.dir << "/" << c.name;
    }
}

TEST_P(ChangeFiles, DirectoriesAreMadeAndRemoved) {
    ASSERT_EQ(nrv_createDir(*ctx, "first", DirAccessKind::User), VXR_OK);
    ASSERT_EQ(nrv_createDir(*ctx, "second", DirAccessKind::User), VXR_OK);
    // Making a directory twice succeeds and adds no second entry, whereas making a file twice
    // gives VXR_EXISTS.
    ASSERT_EQ(nrv_createDir(*ctx, "first", DirAccessKind::User), VXR_OK) << "there already";
    ASSERT_EQ(nrv_createEF(*ctx, {.dir = "first", .name = "inside", .size = 4}), VXR_OK);
    // A directory can be removed only once its last file is gone.
    EXPECT_EQ(nrv_deleteDir(*ctx, "first"), VXR_DIR_NOT_EMPTY);
    ASSERT_EQ(nrv_DELETE(*ctx, "first", "inside"), VXR_OK);
    ASSERT_EQ(nrv_deleteDir(*ctx, "first"), VXR_OK);
    std::vector<std::string> expected = reader->card().directoryNames();
    EXPECT_EQ(std::ranges::count(expected, "first"), 0);
    EXPECT_EQ(std::ranges::count(expected, "second"), 1);
    EXPECT_EQ(nrv_deleteDir(*ctx, "first"), static_cast<VxResult>(SCARD_E_DIR_NOT_FOUND));
}

TEST_P(ChangeFiles, TheMinidriverWritesCreatesAndDeletes) {
    // With size 0 the file takes its length from the certificate; the calls below pass a size of 4
    // and no content.
    ASSERT_EQ(nrv_md_createFile(*ctx, "mscp", "kxc00", 0, 1, makeCertificate()), VXR_OK);
    const Bytes certificate = *stored("mscp", "kxc00");
    ASSERT_EQ(nrv_md_createDir(*ctx, "p11", false), VXR_OK);
    ASSERT_EQ(nrv_md_createFile(*ctx, "p11", "pubkxc00", 4, 1, {}), VXR_OK);
    ASSERT_EQ(nrv_md_createFile(*ctx, "p11", "pubkxc01", 4, 1, {}), VXR_OK);
    // The access value 9 is refused, where the calls above pass 1.
    EXPECT_EQ(nrv_md_createFile(*ctx, "mscp", "odd", 4, 9, {}), static_cast<VxResult>(SCARD_W_SECURITY_VIOLATION));

    // Writing replaces the whole file, so its length drops to these five bytes and nothing of the
    // certificate remains.
    ASSERT_EQ(nrv_md_writeFile(*ctx, "mscp", "kxc00", hex("30 03 02 01 07")), VXR_OK);
    EXPECT_EQ(stored("mscp", "kxc00"), hex("30 03 02 01 07"));
    EXPECT_NE(certificate, hex("30 03 02 01 07"));

    ASSERT_EQ(nrv_md_deleteFile(*ctx, "mscp", "kxc00"), VXR_OK);
    EXPECT_EQ(stored("mscp", "kxc00"), std::nullopt);
    EXPECT_EQ(stored("p11", "pubkxc00"), std::nullopt) << "the certificate's object goes with it";
    // Only the object with the same container index is removed; the one for container 01 stays.
    EXPECT_NE(stored("p11", "pubkxc01"), std::nullopt);
}

TEST_P(ChangeFiles, AContainerMapTooLongIsRefusedBeforeAnythingIsWritten) {
    const Bytes map = *stored("mscp", "cmapfile");
    reader->clearHistory();
    // One record of 86 bytes more than the map on the card has room for.
    EXPECT_EQ(nrv_md_writeFile(*ctx, "mscp", "cmapfile", Bytes(map.size() + 86)),
              static_cast<VxResult>(SCARD_E_INVALID_VALUE));
    // 0xD6 is UPDATE BINARY. A count of zero proves that the length was checked before the first
    // write, so the old map is whole.
    EXPECT_EQ(commandCount(0xD6), 0U);
    EXPECT_EQ(stored("mscp", "cmapfile"), map);
}

TEST_P(ChangeFiles, TheRootStoreTakesAndGivesBackCertificates) {
    const Bytes first = makeCertificate({.subject = {{"CN", "First"}}, .isCa = true});
    const Bytes second = makeCertificate({.subject = {{"CN", "Second"}}, .isCa = true});
    ASSERT_EQ(nrv_MSROOTS_AddCert(*ctx, first), VXR_OK);
    ASSERT_EQ(nrv_MSROOTS_AddCert(*ctx, second), VXR_OK);
    const Bytes store = *stored("mscp", "msroots");
    // The file on the card starts with the mark of compressed data, so it cannot be parsed
    // directly; readMSROOTSFile returns the plain bag.
    EXPECT_EQ(Bytes(store.begin(), store.begin() + 2), hex("01 00"));
    Buffer bag;
    ASSERT_EQ(readMSROOTSFile(*ctx, bag), VXR_OK);
    EXPECT_EQ(certificatesInBag(toBytes(bag.view())), (std::vector<Bytes>{first, second}));

    reader->clearHistory();
    // Removing a certificate that the store does not hold counts as success.
    ASSERT_EQ(nrv_MSROOTS_DeleteCert(*ctx, makeCertificate({.subject = {{"CN", "Other"}}})), VXR_OK);
    EXPECT_EQ(stored("mscp", "msroots"), store) << "nothing to remove, nothing written";
    EXPECT_EQ(commandCount(0xD6), 0U);

    ASSERT_EQ(nrv_MSROOTS_DeleteCert(*ctx, first), VXR_OK);
    ASSERT_EQ(readMSROOTSFile(*ctx, bag), VXR_OK);
    EXPECT_EQ(certificatesInBag(toBytes(bag.view())), (std::vector<Bytes>{second}));
}

}  // namespace
