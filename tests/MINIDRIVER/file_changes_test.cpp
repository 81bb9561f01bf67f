#include <gtest/gtest.h>

#include "Norvane/pin/token_login.h"
#include "card/file_reads.h"
#include "support/engine_test.h"

namespace {

// The file calls as Windows makes them, once the user has logged in, which the export cannot do yet.
class FileChanges : public EngineTest {
protected:
    void logInUser() {
        const std::string_view pin = sim::kUserPin;
        ASSERT_EQ(inFrame([&](Token& token) { return nrv_loginRole1(token, asBytes(pin)); }), VXR_OK);
    }

    Code createDirectory(std::string name, CARD_DIRECTORY_ACCESS_CONDITION access = UserCreateDeleteDirAc) {
        return provider->call(&CARD_DATA::pfnCardCreateDirectory, name.data(), access);
    }

    Code deleteDirectory(std::string name) { return provider->call(&CARD_DATA::pfnCardDeleteDirectory, name.data()); }

    bool hasDirectory(const std::string& name) const {
        const std::vector<std::string> names = reader->card().directoryNames();
        return std::ranges::find(names, name) != names.end();
    }
};

TEST_F(FileChanges, FilesAreMadeWrittenReadAndDeleted) {
    bind();
    logInUser();
    const Bytes content = hex("01 02 03 04 05 06 07 08 09 0A");
    for (const std::string dir : {"", "mscp"}) {
        ASSERT_EQ(provider->createFile(dir, "Notes", 10, UserReadWriteAc), kOk) << dir;
        ASSERT_EQ(provider->writeFile(dir, "NOTES", content), kOk);
        EXPECT_EQ(reader->card().file(dir, "notes"), content);
        EXPECT_EQ(provider->readFile(dir, "notes").value(), content);
        EXPECT_EQ(provider->createFile(dir, "notes", 10), ERROR_FILE_EXISTS);

        EXPECT_EQ(provider->deleteFile(dir, "notes"), kOk);
        EXPECT_EQ(reader->card().file(dir, "notes"), std::nullopt);
        EXPECT_EQ(provider->readFile(dir, "notes").code, SCARD_E_FILE_NOT_FOUND);
    }
}

TEST_F(FileChanges, DirectoriesAreMadeAndDeleted) {
    bind();
    logInUser();
    ASSERT_EQ(createDirectory("Mine"), kOk);
    EXPECT_EQ(createDirectory("mine"), ERROR_FILE_EXISTS);
    EXPECT_EQ(createDirectory("cardid"), ERROR_FILE_EXISTS);  // a file of the root has the name
    EXPECT_TRUE(hasDirectory("mine"));

    EXPECT_EQ(deleteDirectory("MINE"), kOk);
    EXPECT_FALSE(hasDirectory("mine"));
}

// A marker that somebody else wrote means that the card changed: what was read before is read again.
TEST_F(FileChanges, AnotherMarkerVoidsTheCache) {
    bind();
    logInUser();
    ASSERT_EQ(provider->createFile("", "notes", 4), kOk);
    ASSERT_EQ(provider->writeFile("", "notes", hex("01 01 01 01")), kOk);

    reader->edit([](sim::CardImage& card) {
        card.putFile("", "notes", hex("02 02 02 02"));
        card.putFile("", "cardcf", hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
    });
    Sleep(2600);  // no copy of the old marker stands in for the card's any longer
    EXPECT_EQ(provider->readFile("", "notes").value(), hex("02 02 02 02"));
}

// Whoever writes "cardcf" has made the changes that it announces, so what it has cached stays valid.
TEST_F(FileChanges, WritingCardcfCarriesTheCacheOver) {
    bind();
    logInUser();
    ASSERT_EQ(provider->createFile("", "notes", 4), kOk);
    ASSERT_EQ(provider->writeFile("", "notes", hex("01 01 01 01")), kOk);
    const Bytes marker = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    ASSERT_EQ(provider->writeFile("", "CardCF", marker), kOk);
    EXPECT_EQ(reader->card().file("", "cardcf"), marker);

    Sleep(2600);  // the marker is the card's again, not a copy
    const std::unique_ptr<Provider> other = anotherContext();
    reader->clearHistory();
    EXPECT_EQ(provider->readFile("", "notes").value(), hex("01 01 01 01"));
    EXPECT_EQ(other->readFile("", "notes").value(), hex("01 01 01 01"));
    EXPECT_EQ(fileReadsBesidesTheMarker(reader->commands()), 0U) << sim::describe(reader->commands());
}

}  // namespace
