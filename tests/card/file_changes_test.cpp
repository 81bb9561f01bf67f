#include <gmock/gmock.h>

#include "support/card_test.h"
#include "support/child_process.h"

namespace {

class FileChanges : public EachCard<> {
protected:
    void SetUp() override { bind(variant()); }

    Code createDirectory(std::string name, CARD_DIRECTORY_ACCESS_CONDITION access = UserCreateDeleteDirAc) {
        return provider->call(&CARD_DATA::pfnCardCreateDirectory, name.data(), access);
    }
};

// What is refused for its arguments is refused before the card hears of it, and leaves the card as it was.
TEST_P(FileChanges, RefusesBadArgumentsWithoutAskingTheCard) {
    reader->clearHistory();
    EXPECT_EQ(provider->createFile("", "big", 0x7FF0), SCARD_E_INVALID_PARAMETER);
    for (const DWORD access : {0, 4, 8, 9}) {
        EXPECT_EQ(provider->createFile("", "file", 0, static_cast<CARD_FILE_ACCESS_CONDITION>(access)),
                  SCARD_E_INVALID_PARAMETER)
            << access;
    }
    EXPECT_EQ(provider->createFile("", "123456789"), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->createFile("a:b", "file"), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(createDirectory("dir", InvalidDirAc), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(createDirectory(""), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->writeFile("", "file", Bytes(0x7FF0)), SCARD_E_WRITE_TOO_MANY);
    char name[] = "file";
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardWriteFile, nullptr, name, 1, nullptr, 0), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDeleteFile, nullptr, name, 1), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(commandCount(), 0U);
}

// The root's "cardcf" is the card's marker: sixteen bytes at most.
TEST_P(FileChanges, CardcfTakesSixteenBytesAtMost) {
    const sim::CardImage before = reader->card();
    EXPECT_EQ(provider->writeFile("", "CARDCF", Bytes(17)), ERROR_BAD_LENGTH);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

// The card identifier is the administrator's: before the card is asked to write it, the driver makes sure of the
// administrator's login, which it asks the card about when it has no value of its own to log in with. A stranger's
// write is then refused, and the card keeps its identifier.
TEST_P(FileChanges, TheCardIdIsWrittenAfterTheAdministratorsLogin) {
    const bool net = variant().kind == sim::CardKind::Net;
    const sim::CardImage before = reader->card();
    reader->clearHistory();
    EXPECT_EQ(provider->writeFile("", "cardid", Bytes(16, 0x43)), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(sim::differences(before, reader->card()), "");

    const auto asksForTheAdministrator = [net](const sim::Command& command) {
        if (net) return command.data.size() > 12 && command.data[10] == 0x9B && command.data[11] == 0x0B;
        return (command.ins == 0x20 || command.ins == 0x21) && command.p2 == 0x82 && command.data.empty();
    };
    const auto writes = [net](const sim::Command& command) {
        if (net) return command.data.size() > 12 && command.data[10] == 0xF2 && command.data[11] == 0x0E;
        return command.ins == 0xD6;
    };
    const std::vector<sim::Command> commands = reader->commands();
    const auto asked = std::ranges::find_if(commands, asksForTheAdministrator);
    const auto written = std::ranges::find_if(commands, writes);
    EXPECT_NE(asked, commands.end());
    EXPECT_LT(asked - commands.begin(), written - commands.begin());
}

// The container map has one record of 86 bytes for each container that the card can hold, and no more.
TEST_P(FileChanges, AContainerMapLongerThanTheCardsRecordsIsRefusedBeforeAnyWrite) {
    ASSERT_EQ(provider->login(ROLE_USER), kOk);
    const size_t containers = variant().kind == sim::CardKind::Net ? 15 : variant().maxContainers;
    const sim::CardImage before = reader->card();
    EXPECT_EQ(provider->writeFile("mscp", "cmapfile", Bytes(containers * 86 + 1)), SCARD_E_INVALID_VALUE);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
    EXPECT_EQ(provider->writeFile("mscp", "cmapfile", Bytes(containers * 86)), kOk);
}

// A directory may be made only by somebody who has logged in, in every process.
TEST_P(FileChanges, NobodyLoggedInMakesNoDirectory) {
    const sim::CardImage before = reader->card();
    EXPECT_EQ(createDirectory("newdir"), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(createDirectory("newdir", AdminCreateDeleteDirAc), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

// The certification tool expects a stranger to be refused what others may do without logging in.
TEST_P(FileChanges, CertificationToolMakesNoFileForAStranger) {
    if (!runningAs("cmck.exe")) return;
    const sim::CardImage before = reader->card();
    EXPECT_EQ(provider->createFile("", "newfile", 16), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(provider->deleteFile("", "cardapps"), SCARD_W_SECURITY_VIOLATION);
    char dir[] = "mscp";
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDeleteDirectory, dir), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

INSTANTIATE_TEST_SUITE_P(, FileChanges, testing::Values("plus", "cc", "net", "net6"), cardTestName);

class FileSettings : public CardTest {};

// Under the role-3 challenge-response configuration, the file of its key stays.
TEST_F(FileSettings, RestrictedConfigurationKeepsItsKeyFile) {
    sim::Variant variant = sim::Variant::plus();
    variant.role3Configuration = true;
    bind(variant);
    EXPECT_EQ(provider->deleteFile("DATA", "MC1"), SCARD_W_SECURITY_VIOLATION);
}

TEST_F(FileSettings, ReadOnlyCardIsNotWritten) {
    sim::Variant variant = sim::Variant::plus();
    variant.readOnly = true;
    bind(variant);
    const sim::CardImage before = reader->card();
    EXPECT_EQ(provider->createFile("", "newfile", 16), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(provider->writeFile("", "cardapps", Bytes(8)), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(provider->deleteFile("", "cardapps"), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

}  // namespace
