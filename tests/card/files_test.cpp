/*
 * Runs the driver's file calls against simulated cards, once for each listed pairing of card
 * variant and protocol. The fixture binds a fresh card before each test, and the tests hold what
 * the provider returns against the simulator's own image of that card. Where a test must show that
 * the card was left alone or that the cache answered, it clears the reader's command history first
 * and counts the commands afterwards. The cache tests therefore work in two steps: one context
 * reads the files, then another context or another process reads them again.
 */
#include <gmock/gmock.h>

#include <functional>

#include "card/file_reads.h"
#include "support/card_test.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using testing::UnorderedElementsAreArray;

// One parameter of the suite. The variant is a name that sim::Variant::named understands, and the
// protocol overrides whatever that variant would have by itself.
struct CardCase {
    const char* variant;
    sim::Protocol protocol;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// failure messages, for example "plus-sm T=0". Without it the struct would be printed as raw
// bytes.
void PrintTo(const CardCase& card, std::ostream* out) {
    *out << card.variant << (card.protocol == sim::Protocol::T0 ? " T=0" : " T=1");
}

sim::Variant variantOf(const CardCase& card) {
    sim::Variant variant = sim::Variant::named(card.variant);
    variant.protocol = card.protocol;
    return variant;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and names must be
// unique within the suite. So "plus-sm" under T=0 becomes "plus_sm_T0", and the protocol suffix
// keeps the two runs of a variant apart.
std::string caseName(const testing::TestParamInfo<CardCase>& info) {
    std::string name = std::string(info.param.variant) + (info.param.protocol == sim::Protocol::T0 ? "_T0" : "_T1");
    std::ranges::replace(name, '-', '_');
    return name;
}

// The files that the card gives as they are stored: not "cardcf", which is its marker as it is now.
std::vector<std::string> storedFiles(const sim::CardImage& card) {
    std::vector<std::string> names;
    // Only the root, written as an empty string, and "mscp" are searched. A root file keeps its
    // bare name, while one in "mscp" gets the directory and a backslash in front, the form that
    // splitPath takes apart again.
    for (const std::string& dir : {std::string(), std::string("mscp")}) {
        for (const std::string& name : card.fileNames(dir)) {
            if (name != "cardcf") names.push_back(dir.empty() ? name : dir + "\\" + name);
        }
    }
    return names;
}

// Undoes the joining in storedFiles: "mscp\cmapfile" gives "mscp" and "cmapfile", and "cardid"
// gives an empty directory and "cardid".
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const size_t slash = path.find('\\');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

class Files : public CardTest, public testing::WithParamInterface<CardCase> {
protected:
    void SetUp() override { bind(variantOf(GetParam())); }

    // Takes the name by value because the card module's interface wants writable character
    // pointers. A failed call is recorded as a test failure but still returns the record, so the
    // caller's comparison runs as well.
    CARD_FILE_INFO fileInfo(const std::string& dir, std::string name) {
        std::string directory = dir;
        CARD_FILE_INFO info = {.dwVersion = CARD_FILE_INFO_CURRENT_VERSION};
        // The root directory is passed as a null pointer, not as an empty string.
        const Code code = provider->call(&CARD_DATA::pfnCardGetFileInfo, directory.empty() ? nullptr : directory.data(),
                                         name.data(), &info);
        EXPECT_EQ(code, kOk) << dir << "\\" << name;
        return info;
    }
};

INSTANTIATE_TEST_SUITE_P(, Files,
                         testing::Values(CardCase{"plus", sim::Protocol::T1}, CardCase{"plus", sim::Protocol::T0},
                                         CardCase{"plus-sm", sim::Protocol::T1}, CardCase{"plus-sm", sim::Protocol::T0},
                                         CardCase{"cc", sim::Protocol::T0}, CardCase{"cc", sim::Protocol::T1},
                                         CardCase{"virtual", sim::Protocol::T1}, CardCase{"net", sim::Protocol::T0},
                                         CardCase{"net6", sim::Protocol::T0}),
                         caseName);

// A caller gets the operations of its own version, and nothing is written behind its record. A .NET card of version 6
// serves that version at most.
TEST_P(Files, EveryVersionFromFourToSevenIsServed) {
    const sim::Variant card = variantOf(GetParam());
    // The served version follows the applet's major version on a .NET card, capped at 7: major 6
    // gives 6, and a later major still gives 7.
    const DWORD served = card.kind == sim::CardKind::Net ? std::min<DWORD>(card.applet.major, 7) : 7;
    struct Case {
        DWORD version;
        // The offset of the first member that a caller of this version does not know. Everything
        // from here to the end of the structure lies behind that caller's record.
        size_t firstBeyond;  // of the record that a caller of this version has
    };
    const Case cases[] = {{4, offsetof(CARD_DATA, pfnCardDeriveKey)},
                          {5, offsetof(CARD_DATA, pfnCardGetChallengeEx)},
                          {6, offsetof(CARD_DATA, pfnCspUnpadData)},
                          {7, sizeof(CARD_DATA)}};
    for (const Case& c : cases) {
        Provider context(*reader);
        context.card.dwVersion = c.version;
        auto* record = reinterpret_cast<uint8_t*>(&context.card);
        // The bytes behind the caller's record get a pattern before the acquire and must still
        // hold it afterwards. For version 4 that covers everything from pfnCardDeriveKey on; for
        // version 7 the range is empty and the check below holds trivially.
        std::fill(record + c.firstBeyond, record + sizeof(CARD_DATA), 0xA5);
        ASSERT_EQ(context.acquire(), kOk) << c.version;
        // The driver answers with the lower of the two versions: a caller of version 7 on a .NET
        // card of major 6 gets 6, and a caller of version 4 keeps 4.
        EXPECT_EQ(context.card.dwVersion, std::min(c.version, served));
        EXPECT_NE(context.card.pfnCardReadFile, nullptr);
        EXPECT_TRUE(
            std::all_of(record + c.firstBeyond, record + sizeof(CARD_DATA), [](uint8_t b) { return b == 0xA5; }))
            << "version " << c.version;
        EXPECT_EQ(context.readFile("", "cardid").value(), reader->card().file("", "cardid"));
        EXPECT_EQ(context.release(), kOk);
    }
    // A caller newer than the driver is not turned away but brought down to the highest version
    // served.
    Provider later(*reader);
    later.card.dwVersion = 8;
    ASSERT_EQ(later.acquire(), kOk);
    EXPECT_EQ(later.card.dwVersion, served);
}

TEST_P(Files, ListsAndReadsWhatTheCardHolds) {
    const sim::CardImage card = reader->card();
    EXPECT_THAT(provider->listFiles("").value(), UnorderedElementsAreArray(card.fileNames("")));
    for (const std::string& dir : card.directoryNames()) {
        EXPECT_THAT(provider->listFiles(dir).value(), UnorderedElementsAreArray(card.fileNames(dir))) << dir;
    }
    for (const std::string& dir : {std::string(), std::string("mscp")}) {
        for (const std::string& name : card.fileNames(dir)) {
            const Bytes content = provider->readFile(dir, name).value();
            EXPECT_EQ(content, card.file(dir, name)) << dir << "\\" << name;
            EXPECT_EQ(fileInfo(dir, name).cbFileSize, content.size()) << dir << "\\" << name;
        }
    }
    // File names are matched without regard to case.
    EXPECT_EQ(provider->readFile("", "CardCF").value(), card.file("", "cardcf"));
}

TEST_P(Files, ListsTheDirectories) {
    char* list = nullptr;
    DWORD size = 0;
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardEnumFiles, nullptr, &list, &size, 1), kOk);
    const Bytes names = provider->take(list, size);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), 0);  // the list's own terminator is counted
    // The list is a multi-string: each name ends in a zero byte and one more zero ends the list. A
    // single directory "mscp" would come as six bytes, of which five remain for the comparison
    // once the last is dropped. Comparing whole strings also checks the order of the names.
    std::string expected;
    for (const std::string& dir : reader->card().directoryNames()) expected += dir + '\0';
    EXPECT_EQ(std::string(names.begin(), names.end() - 1), expected);
}

TEST_P(Files, FreeSpaceAndCapabilities) {
    const sim::CardImage card = reader->card();
    CARD_FREE_SPACE_INFO space = {.dwVersion = CARD_FREE_SPACE_INFO_CURRENT_VERSION};
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardQueryFreeSpace, 0, &space), kOk);
    EXPECT_EQ(space.dwVersion, CARD_FREE_SPACE_INFO_CURRENT_VERSION);
    EXPECT_EQ(space.dwMaxKeyContainers, variantOf(GetParam()).maxContainers);
    // No container is in use on a newly bound card, so all of them must be available.
    EXPECT_EQ(space.dwKeyContainersAvailable, space.dwMaxKeyContainers);
    EXPECT_EQ(space.dwBytesAvailable, card.freeMemory);

    CARD_CAPABILITIES caps = {.dwVersion = CARD_CAPABILITIES_CURRENT_VERSION};
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardQueryCapabilities, &caps), kOk);
    EXPECT_EQ(caps.fCertificateCompression, FALSE);
    EXPECT_EQ(caps.fKeyGen, TRUE);
}

// Bad arguments are refused before the card hears of them.
TEST_P(Files, RefusesBadArgumentsWithoutAskingTheCard) {
    reader->clearHistory();
    // One name is a character longer than the eight allowed, the others hold a colon, an asterisk
    // or a backslash. Each is tried both as a file and as a directory.
    for (const char* name : {"123456789", "car:cf", "cardc*", "a\\b"}) {
        EXPECT_EQ(provider->readFile("", name).code, SCARD_E_INVALID_PARAMETER) << name;
        EXPECT_EQ(provider->readFile(name, "cardid").code, SCARD_E_INVALID_PARAMETER) << name;
    }
    // An empty directory means the root, but an empty file name means nothing and is refused.
    EXPECT_EQ(provider->readFile("", "").code, SCARD_E_INVALID_PARAMETER);
    BYTE* data = nullptr;
    DWORD size = 0;
    char cardid[] = "cardid";
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardReadFile, nullptr, cardid, 1, &data, &size), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardReadFile, nullptr, cardid, 0, nullptr, &size),
              SCARD_E_INVALID_PARAMETER);

    char* list = nullptr;
    // Flag 1 lists the directories, as ListsTheDirectories does; 2 is no known flag.
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardEnumFiles, nullptr, &list, &size, 2), SCARD_E_INVALID_PARAMETER);
    CARD_FILE_INFO info = {.dwVersion = 2};
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetFileInfo, nullptr, cardid, &info), ERROR_REVISION_MISMATCH);
    CARD_FREE_SPACE_INFO space = {.dwVersion = 2};
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardQueryFreeSpace, 0, &space), ERROR_REVISION_MISMATCH);
    // The version is made valid again, so that the flags are the only thing left to refuse.
    space.dwVersion = 1;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardQueryFreeSpace, 1, &space), SCARD_E_INVALID_PARAMETER);
    CARD_CAPABILITIES caps = {.dwVersion = 2};
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardQueryCapabilities, &caps), ERROR_REVISION_MISMATCH);
    EXPECT_EQ(provider->writeFile("", "cardid", Bytes(0x7FF0)), SCARD_E_WRITE_TOO_MANY);
    // Counted before the two lookups below, whose arguments are well formed and which may
    // therefore go to the card.
    EXPECT_EQ(commandCount(), 0U);

    EXPECT_EQ(provider->readFile("", "nothere").code, SCARD_E_FILE_NOT_FOUND);
    EXPECT_EQ(provider->listFiles("nothere").code, SCARD_E_DIR_NOT_FOUND);
}

// Another card in the reader is a card of its own: nothing that was read from the last one is taken for it.
TEST_P(Files, NoticesASwappedCard) {
    // This read gives the driver a copy of the first card's identifier, without which there would
    // be nothing stale to hand out after the swap.
    const Bytes firstId = provider->readFile("", "cardid").value();
    const sim::CardImage other = sim::personalise(variantOf(GetParam()));
    // If both cards had the same identifier, the reads below could not tell them apart.
    ASSERT_NE(other.file("", "cardid"), firstId);
    reader->insert(other);
    provider->connection->reconnect();
    Sleep(1100);  // the reader is asked for its state at most once a second

    EXPECT_EQ(provider->readFile("", "cardid").value(), other.file("", "cardid"));
    EXPECT_EQ(provider->readFile("", "cardcf").value(), other.file("", "cardcf"));
}

// What somebody else did to the card between two calls is repaired on the way.
TEST_P(Files, RepairsWhatOthersDidToTheCard) {
    const sim::CardImage card = reader->card();
    const std::pair<const char*, std::function<void()>> events[] = {
        {"a reset", [&] { reader->reset(); }},
        {"another applet", [&] { reader->selectAnotherApplet(); }},
        {"a lost session", [&] { reader->dropSecureSession(); }},
    };
    // The events follow one another on the same context, so each one meets a driver that has
    // already recovered from the one before. None is meant to change a file, which is why the
    // image taken at the start stays the yardstick.
    for (const auto& [what, event] : events) {
        event();
        EXPECT_EQ(provider->readFile("", "cardcf").value(), card.file("", "cardcf")) << what;
        EXPECT_EQ(provider->readFile("", "cardid").value(), card.file("", "cardid")) << what;
    }
}

// The card's files are kept in the public cache, so a context that comes later needs to read none of them again.
TEST_P(Files, AnotherContextReadsFromTheCache) {
    const sim::CardImage card = reader->card();
    for (const std::string& path : storedFiles(card)) provider->readFile(splitPath(path).first, splitPath(path).second);
    const std::unique_ptr<Provider> second = anotherContext();
    // Cleared only after the second context is bound, so that the commands of its setup are not
    // counted.
    reader->clearHistory();
    for (const std::string& path : storedFiles(card)) {
        const auto [dir, name] = splitPath(path);
        EXPECT_EQ(second->readFile(dir, name).value(), card.file(dir, name)) << path;
    }
    EXPECT_EQ(fileReadsBesidesTheMarker(reader->commands()), 0U) << sim::describe(reader->commands());
}

// The cache is a file, which another process finds and trusts for the same card under the same marker.
TEST_P(Files, AnotherProcessReadsFromTheCache) {
    const std::string stateFile = (sandboxFolder() / "card.state").string();
    // Replaces the card that SetUp bound with one whose state lies in a file, so that the other
    // process can open the same card.
    bind(variantOf(GetParam()), {.stateFile = stateFile});
    const std::vector<std::string> names = storedFiles(reader->card());
    for (const std::string& path : names) provider->readFile(splitPath(path).first, splitPath(path).second).value();

    // The child process inherits the variable and finds the card's state through it. It is removed
    // right after the run, or later code in this process would see it too.
    SetEnvironmentVariableA("QUILLON_SIM_STATE", stateFile.c_str());
    const ProcessResult peer = runProcess(hostPath("cached_reads"), names);
    SetEnvironmentVariableA("QUILLON_SIM_STATE", nullptr);
    EXPECT_EQ(peer.exitCode, 0U) << peer.output;
    EXPECT_EQ(peer.output, "0");  // READ BINARY commands
}

TEST(Capabilities, ReadOnlyCardCannotMakeKeys) {
    sim::Variant variant = sim::Variant::plus();
    variant.readOnly = true;
    const auto reader = sim::plugReader(variant);
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    // Version 0 is accepted here, whereas version 2 is refused with ERROR_REVISION_MISMATCH in the
    // test of bad arguments.
    CARD_CAPABILITIES caps = {.dwVersion = 0};
    ASSERT_EQ(provider.call(&CARD_DATA::pfnCardQueryCapabilities, &caps), kOk);
    EXPECT_EQ(caps.fKeyGen, FALSE);
}

}  // namespace
