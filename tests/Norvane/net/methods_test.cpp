// The .NET card's methods, against the simulated card.
#include "Norvane/card/card_props.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/net/card_methods.h"
#include "Norvane/net/container_methods.h"
#include "Norvane/net/file_methods.h"
#include "Norvane/net/invoke.h"
#include "Norvane/net/net_model.h"
#include "Norvane/net/net_pins.h"
#include "Norvane/net/pin_methods.h"
#include "net_card.h"

namespace {

// methodsCalled() is compared with these numbers to tell what was asked of the card and what came
// from a cache.
constexpr uint16_t kGetFileProperties = 0xA01B;
constexpr uint16_t kGetFreeMemory = 0x1DB4;
constexpr uint16_t kGetContainer = 0x9B2E;

// The last byte is what everyone may do: 4 lets anybody read, while the 0 given to the file
// "secret" further down does not.
const NetAccessBytes kEveryoneReadsUserWrites = {6, 6, 4};

using Methods = std::vector<uint16_t>;

// Each NetCard test runs on both variants; where their behaviour differs, the test asks
// isVersion7().
INSTANTIATE_TEST_SUITE_P(, NetCard, testing::Values("net", "net6"));

TEST_P(NetCard, SendsOneCommandWithoutLeOnT0) {
    uint32_t tries = 0;
    ASSERT_EQ(nrvnet_getTriesCount(*ctx, NrvRole::User, tries), VXR_OK);
    EXPECT_EQ(tries, 5U);
    const std::vector<sim::Exchange> wire = reader->wire();
    ASSERT_FALSE(wire.empty());
    // The last byte is the argument 01. An Le byte would stand behind it if the protocol had room
    // for one.
    EXPECT_EQ(toHex(wire[0].command),
              toHex(hex("80 C2 00 00 13 D8 00 05 6F 00 C0 4B 4E 7F BD 6D 08 00 04 4D 53 43 4D 01")));
}

TEST_P(NetCard, SendsALongRequestInChunks) {
    ASSERT_EQ(logInUser(), VXR_OK);
    const Bytes content = countingBytes(370);
    ASSERT_EQ(nrvnet_writeFile(*ctx, "mscp", "cmapfile", content, true, false), VXR_OK);
    Buffer read;
    ASSERT_EQ(nrvnet_readFile(*ctx, "mscp", "cmapfile", content.size(), read), VXR_OK);
    EXPECT_EQ(toHex(read.view()), toHex(content));

    // 18 + 15 for the path, 4 + 370 for the data.
    std::vector<Bytes> chunks;
    // The chunks are told from whole requests by their opening D8 FF FF, where a whole request has
    // D8 00 05.
    for (const sim::Command& command : reader->commands()) {
        if (startsWith(command.data, hex("D8FFFF"))) chunks.push_back(command.data);
    }
    ASSERT_EQ(chunks.size(), 2U);
    // The request is 407 bytes. Without the 18 of its opening that is 389, or 185 hex, and the
    // first chunk carries 187 of them, or BB. The second starts at offset 187 and brings the
    // remaining 407 - 205 = 202 bytes, or CA. Each chunk has 11 bytes of its own header in front.
    EXPECT_EQ(toHex(std::span(chunks[0]).first(11)), "D8 FF FF 00 00 01 85 00 00 00 BB");
    EXPECT_EQ(chunks[0].size(), 11U + 205);
    EXPECT_EQ(toHex(std::span(chunks[1]).first(11)), "D8 FF FF 00 00 00 BB 00 00 00 CA");
    EXPECT_EQ(chunks[1].size(), 11U + 202);
}

TEST_P(NetCard, ReportsTheCardsExceptions) {
    // The wrong PIN costs one try, which takes the count from 5 to 4.
    EXPECT_EQ(nrvnet_authenticateEx(*ctx, NetAuthMode::Pin, NrvRole::User, asBytes("00000000")), VXR_PIN_INCORRECT);
    uint32_t tries = 0;
    ASSERT_EQ(nrvnet_getTriesCount(*ctx, NrvRole::User, tries), VXR_OK);
    EXPECT_EQ(tries, 4U);
    // Starts as the opposite of what is expected, so the call has to write its answer and not
    // merely succeed.
    bool authenticated = true;
    ASSERT_EQ(nrvnet_isAuthenticated(*ctx, NrvRole::User, authenticated), VXR_OK);
    EXPECT_FALSE(authenticated);
    ASSERT_EQ(logInUser(), VXR_OK);
    // The state is asked for after each login and logout, so an answer kept from before the change
    // would fail here.
    ASSERT_EQ(nrvnet_isAuthenticated(*ctx, NrvRole::User, authenticated), VXR_OK);
    EXPECT_TRUE(authenticated);
    EXPECT_EQ(nrvnet_roleLogout(*ctx, NrvRole::User), VXR_OK);
    ASSERT_EQ(nrvnet_isAuthenticated(*ctx, NrvRole::User, authenticated), VXR_OK);
    EXPECT_FALSE(authenticated);
}

TEST_P(NetCard, ReadsTheVersionAndTheMarker) {
    EXPECT_EQ(ctx->facts.appVersion, isVersion7() ? (AppletVersion{7, 2, 0, 0}) : (AppletVersion{6, 0, 0, 0}));
    EXPECT_TRUE(ctx->facts.isNet);
    EXPECT_EQ(ctx->slot.activeProtocol, kProtocolT0);
    EXPECT_EQ(nrvnet_getProductId(*ctx), isVersion7() ? 68868U : 44564U);
    EXPECT_EQ(methodsCalled(), Methods{}) << "the version is cached";

    // The six bytes of the file fill the front of the 16-byte marker, and the other ten are 0.
    reader->edit([](sim::CardImage& image) { image.net.files["cardcf"].content = hex("010203040506"); });
    CardMarker marker = {};
    ASSERT_EQ(nrvnet_getMarker(*ctx, marker), VXR_OK);
    EXPECT_EQ(toHex(marker), toHex(hex("010203040506") + Bytes(10)));
    // A missing file is no error: the marker is then all zeros. It also shows that the earlier
    // marker is neither kept in the output nor answered from a cache.
    reader->edit([](sim::CardImage& image) { image.net.files.erase("cardcf"); });
    ASSERT_EQ(nrvnet_getMarker(*ctx, marker), VXR_OK);
    EXPECT_EQ(toHex(marker), toHex(Bytes(16)));
}

TEST_P(NetCard, RemembersAMissingFile) {
    FileInfo info;
    EXPECT_EQ(nrvnet_getFileProperties(*ctx, "", "missing", info), VXR_NOT_FOUND);
    // The first answer is remembered, so the second call finds the file missing without asking the
    // card, and one method call is counted for both.
    EXPECT_EQ(nrvnet_getFileProperties(*ctx, "", "missing", info), VXR_NOT_FOUND);
    EXPECT_EQ(methodsCalled(), Methods{kGetFileProperties});

    ASSERT_EQ(nrvnet_getFileProperties(*ctx, "mscp", "cmapfile", info), VXR_OK);
    // The container map has 15 records of 86 bytes, 1290 in all.
    EXPECT_EQ(info.size, 15 * 86);
    EXPECT_EQ(info.netAccess, kEveryoneReadsUserWrites);
}

TEST_P(NetCard, ComparesWholeNamesInTheTokenLayersDirectories) {
    ASSERT_EQ(logInUser(), VXR_OK);
    ASSERT_EQ(nrvnet_createDirectory(*ctx, "p11", kEveryoneReadsUserWrites), VXR_OK);
    ASSERT_EQ(nrvnet_createFile(*ctx, "p11", "abcd", kEveryoneReadsUserWrites, 4), VXR_OK);
    FileInfo info;
    // "abc" is the beginning of "abcd", so a comparison over the shorter length would take one
    // file for the other.
    EXPECT_EQ(nrvnet_getFileProperties(*ctx, "p11", "abc", info), VXR_NOT_FOUND);
    EXPECT_EQ(nrvnet_getFileProperties(*ctx, "p11", "abcd", info), VXR_OK);
    EXPECT_EQ(info.size, 4);
}

TEST_P(NetCard, KeepsListingsInStepWithTheCard) {
    ASSERT_EQ(logInUser(), VXR_OK);
    ASSERT_EQ(nrvnet_createDirectory(*ctx, "data", kEveryoneReadsUserWrites), VXR_OK);
    ASSERT_EQ(nrvnet_createFile(*ctx, "data", "only", kEveryoneReadsUserWrites, 8), VXR_OK);
    FileDir files;
    // Reading the list here puts it into the cache; the deletions below must then change the
    // cached copy along with the card.
    ASSERT_EQ(nrvnet_getFiles(*ctx, "data", files), VXR_OK);
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].name.view(), "only");
    EXPECT_EQ(nrvnet_deleteDirectory(*ctx, "data"), VXR_DIR_NOT_EMPTY);

    ASSERT_EQ(nrvnet_deleteFile(*ctx, "data", "only"), VXR_OK);
    EXPECT_EQ(nrvnet_deleteFile(*ctx, "data", "only"), VXR_NOT_FOUND);
    // From here on a listing that goes to the card would show up in the history.
    reader->clearHistory();
    ASSERT_EQ(nrvnet_getFiles(*ctx, "data", files), VXR_OK);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(methodsCalled(), Methods{}) << "the list with count 0 is cached";

    ASSERT_EQ(nrvnet_deleteDirectory(*ctx, "data"), VXR_OK);
    // The first deletion must not leave the directory known to the host, or the second would not
    // be told that it is gone.
    EXPECT_EQ(nrvnet_deleteDirectory(*ctx, "data"), SCARD_E_DIR_NOT_FOUND);
    DirDir dirs;
    ASSERT_EQ(nrvnet_readDirDir(*ctx, dirs), VXR_OK);
    ASSERT_EQ(dirs.size(), 1U);
    EXPECT_EQ(dirs[0].name.view(), "mscp");
    EXPECT_EQ(sim::describe(reader->commands()).find("data"), std::string::npos) << "the lists come from the cache";
}

TEST_P(NetCard, RefusesListingsLongerThanTheirRecords) {
    // Sixteen directories come on top of those the card already has, and the list is refused as a
    // whole instead of being cut to what fits.
    reader->edit([](sim::CardImage& image) {
        for (int i = 0; i < 16; ++i) image.putDirectory("dir" + std::to_string(i));
    });
    DirDir dirs;
    EXPECT_EQ(nrvnet_readDirDir(*ctx, dirs), VXR_BAD_DATA);
    EXPECT_TRUE(dirs.empty());

    reader->edit([](sim::CardImage& image) {
        // The files go into dir0, which the first edit created.
        for (int i = 0; i < 256; ++i) image.putFile("dir0", "f" + std::to_string(i), {});
    });
    FileDir files;
    EXPECT_EQ(nrvnet_getFiles(*ctx, "dir0", files), VXR_BAD_DATA);
    EXPECT_TRUE(files.empty());
}

TEST_P(NetCard, WritesOnlyWhatTheCardHasRoomFor) {
    ASSERT_EQ(logInUser(), VXR_OK);
    // One byte less than the write below needs, so the refusal comes from the exact comparison.
    // Asking for the free memory is then the only call; the write itself is never sent.
    reader->edit([](sim::CardImage& image) { image.freeMemory = 999; });
    reader->clearHistory();
    EXPECT_EQ(nrvnet_writeFile(*ctx, "mscp", "cmapfile", Bytes(1000), true, true), CKR_DEVICE_MEMORY);
    EXPECT_EQ(methodsCalled(), Methods{kGetFreeMemory});
    // An empty write succeeds without any call: the history was not cleared, and it still holds
    // just the one question from before.
    EXPECT_EQ(nrvnet_writeFile(*ctx, "mscp", "cmapfile", {}, true, true), VXR_OK);
    EXPECT_EQ(methodsCalled(), Methods{kGetFreeMemory});
}

TEST_P(NetCard, ReadsFilesThroughTheCaches) {
    ASSERT_EQ(logInUser(), VXR_OK);
    const Bytes content = countingBytes(15 * 86, 3);
    // The write leaves a copy in the cache, and the read below is answered from it. Only the
    // file's properties are asked for, as they decide who may have the copy.
    ASSERT_EQ(nrvnet_writeFile(*ctx, "mscp", "cmapfile", content, true, true), VXR_OK);
    reader->clearHistory();
    Buffer read;
    ASSERT_EQ(nrvnet_READ(*ctx, "mscp", "cmapfile", read, true), VXR_OK);
    EXPECT_EQ(toHex(read.view()), toHex(content));
    EXPECT_EQ(methodsCalled(), Methods{kGetFileProperties}) << "anyone may read the cached copy";

    // A file that not everyone may read comes from the card.
    ASSERT_EQ(nrvnet_createFile(*ctx, "", "secret", {6, 6, 0}, 3), VXR_OK);
    ASSERT_EQ(nrvnet_writeFile(*ctx, "", "secret", hex("0A0B0C"), false, true), VXR_OK);
    reader->clearHistory();
    // The properties show that not everyone may read this file, so a second call fetches the
    // content itself.
    ASSERT_EQ(nrvnet_READ(*ctx, "", "secret", read, false), VXR_OK);
    EXPECT_EQ(toHex(read.view()), "0A 0B 0C");
    EXPECT_EQ(methodsCalled(), (Methods{kGetFileProperties, 0x744C}));
    ASSERT_EQ(nrvnet_createFile(*ctx, "", "open", {6, 6, 6}, 2), VXR_OK);
    ASSERT_EQ(nrvnet_writeFile(*ctx, "", "open", hex("0D0E"), true, true), VXR_OK);
    // With the login gone, the content read a moment ago must not be given out again.
    ASSERT_EQ(nrvnet_roleLogout(*ctx, NrvRole::User), VXR_OK);
    EXPECT_EQ(nrvnet_READ(*ctx, "", "secret", read, false), VXR_ACCESS_DENIED);

    // The rule for cached copies asks for the administrator here, but the card lets anybody read.
    ASSERT_EQ(nrvnet_READ(*ctx, "", "open", read, true), VXR_OK);
    EXPECT_EQ(toHex(read.view()), "0D 0E");
}

TEST_P(NetCard, RefusesAFileLongerThanItsBuffer) {
    // The card is asked for 6 bytes and the altered answer brings 7.
    reader->inject({.kind = sim::Fault::Kind::AlteredPlainAnswer,
                    .alter = [](Bytes& answer) { answer = hex("01 00000007 01020304050607 9000"); }});
    Buffer read;
    ASSERT_EQ(read.assign(hex("AA")), VXR_OK);
    EXPECT_EQ(nrvnet_readFile(*ctx, "", "cardcf", 6, read), VXR_BUFFER_TOO_SMALL);
    // The refusal leaves the caller's buffer as it was, with no part of the overlong answer in it.
    EXPECT_EQ(toHex(read.view()), "AA");
    CardMarker marker = {};
    // The altered answer is used up by the read above, so this call gets the card's own answer for
    // the same file.
    EXPECT_EQ(nrvnet_getMarker(*ctx, marker), VXR_OK);
}

TEST_P(NetCard, OnlyTheCardsWordMakesAContainerFree) {
    // A transport error says nothing about the container and must not be remembered as an absence.
    // The next call therefore goes to the card, whose answer is remembered, and the third call is
    // served from memory.
    reader->inject({.kind = sim::Fault::Kind::TransportError});
    Buffer description;
    EXPECT_EQ(nrvnet_getCAPIContainer(*ctx, 0, description), VXR_COMM_ERROR);
    reader->clearHistory();
    EXPECT_EQ(nrvnet_getCAPIContainer(*ctx, 0, description), VXR_NOT_FOUND);
    EXPECT_EQ(nrvnet_getCAPIContainer(*ctx, 0, description), VXR_NOT_FOUND);
    EXPECT_EQ(methodsCalled(), Methods{kGetContainer});

    // A refusal for want of a login is not the card's word that the container is empty.
    reader->inject({.kind = sim::Fault::Kind::AlteredPlainAnswer,
                    .alter = [](Bytes& answer) { answer = hex("FF 00D25D1C 4697 9000"); }});
    EXPECT_EQ(nrvnet_getCAPIContainer(*ctx, 1, description), VXR_NOT_FOUND);
    reader->clearHistory();
    // The result is the same as for an empty container, but here the card is asked again, since
    // its refusal was not kept.
    EXPECT_EQ(nrvnet_getCAPIContainer(*ctx, 1, description), VXR_NOT_FOUND);
    EXPECT_EQ(methodsCalled(), Methods{kGetContainer});
}

TEST_P(NetCard, KeepsTheCardsPropertiesAndTheirAbsence) {
    Buffer value;
    const VxResult policy = nrvnet_getCardProperty(*ctx, NetProperty::PinPolicy, 1, value, NetCache::Use);
    if (!isVersion7()) {
        EXPECT_EQ(policy, VXR_NOT_FOUND);
        EXPECT_EQ(methodsCalled(), Methods{}) << "version 6 has no such property";
        return;
    }
    ASSERT_EQ(policy, VXR_OK);
    EXPECT_EQ(value.size(), 14U);
    // A property the card does not have is remembered as absent. Three calls thus make two
    // questions: one for the policy and one for this property.
    EXPECT_EQ(nrvnet_getCardProperty(*ctx, static_cast<NetProperty>(0x42), 0, value, NetCache::Use), VXR_NOT_FOUND);
    EXPECT_EQ(nrvnet_getCardProperty(*ctx, static_cast<NetProperty>(0x42), 0, value, NetCache::Use), VXR_NOT_FOUND);
    EXPECT_EQ(methodsCalled().size(), 2U);
}

TEST_P(NetCard, TakesLongerPropertiesAndTheMarkAlone) {
    // The card now adds two bytes behind its properties and answers methods without a value with
    // the mark alone. Neither may turn a good answer into an error.
    reader->edit([](sim::CardImage& image) {
        image.chip.answers.propertyTail = hex("A5 5A");
        image.chip.answers.markWithoutValue = true;
    });
    CardPropertiesRecord props;
    ASSERT_EQ(nrv_readCardProps_Ex(*ctx, props, CardPropsSource::Card), VXR_OK);
    EXPECT_EQ(props.readOnly, 0);
    ByteArray<12> serial = {};
    // Exactly twelve bytes are wanted, so the two added ones have to be dropped and not counted as
    // a wrong length.
    ASSERT_EQ(nrvnet_getCardPropertyExact(*ctx, NetProperty::SerialNumber, 0, serial, NetCache::Bypass), VXR_OK);
    EXPECT_EQ(toHex(serial), toHex(reader->card().net.properties.at(0x0600)));

    ASSERT_EQ(logInUser(), VXR_OK);
    EXPECT_EQ(nrvnet_roleLogout(*ctx, NrvRole::User), VXR_OK);
    bool authenticated = true;
    ASSERT_EQ(nrvnet_isAuthenticated(*ctx, NrvRole::User, authenticated), VXR_OK);
    EXPECT_FALSE(authenticated);
}

TEST_P(NetCard, ReadsTheVersionFromItsDigitsPlaces) {
    const struct {
        const char* text;
        VxResult result;
        AppletVersion version;
    } cases[] = {
        {"7.2.0.0 SP1", VXR_OK, {7, 2, 0, 0}},
        {"6.1.3.4", VXR_OK, {6, 1, 3, 4}},
        {"7.2", VXR_BAD_DATA, {}},
        {"07.02", VXR_BAD_DATA, {}},
    };
    for (const auto& entry : cases) {
        reader->edit([&](sim::CardImage& image) { image.chip.answers.versionText = entry.text; });
        // Both the cached answer and the version in the context have to go, or the text of the
        // previous case would still be in force.
        vxCacheClear(ctx->publicCache, "getVersion_data");
        ctx->facts.appVersion = {};
        EXPECT_EQ(nrvnet_getVersion(*ctx), entry.result) << entry.text;
        if (entry.result == VXR_OK) EXPECT_EQ(ctx->facts.appVersion, entry.version) << entry.text;
    }
}

TEST_P(NetCard, AContainerTheCardCannotDescribeIsEmptyAndTheOthersAreRead) {
    reader->edit([](sim::CardImage& image) { image.chip.answers.unreadableContainer = 1; });
    ContainersInfo info;
    ASSERT_EQ(nrv_getContainersInfo(*ctx, info), VXR_OK);
    ASSERT_EQ(info.records.size(), 15U);
    EXPECT_FALSE(info.records[1].is_used);
    // The failure at container 1 must not end the round: the containers behind it are asked as
    // well.
    EXPECT_EQ(std::ranges::count(methodsCalled(), kGetContainer), 15) << "every container is asked";
    // What the card would not say is asked for again at the next read, and nothing else.
    reader->clearHistory();
    // The other 14 descriptions, including the word that a container is empty, come from the
    // cache.
    ASSERT_EQ(nrv_getContainersInfo(*ctx, info), VXR_OK);
    EXPECT_EQ(std::ranges::count(methodsCalled(), kGetContainer), 1);

    // Nor does an answer without a description.
    for (const char* answer : {"01 00000000 9000", "01 FFFFFFFF 9000", "02 9000"}) {
        reader->inject(
            {.kind = sim::Fault::Kind::AlteredPlainAnswer, .alter = [answer](Bytes& plain) { plain = hex(answer); }});
        // Without its cached description container 0 is asked for again, which gives the altered
        // answer a call to meet.
        vxCacheClear(ctx->publicCache, "getCAPIContainer_00_data");
        ASSERT_EQ(nrv_getContainersInfo(*ctx, info), VXR_OK) << answer;
        EXPECT_FALSE(info.records[0].is_used) << answer;
    }

    // A failure on the way to the card passes no container for an empty one.
    reader->inject({.kind = sim::Fault::Kind::TransportError});
    vxCacheClear(ctx->publicCache, "getCAPIContainer_00_data");
    // The whole list fails here, where the card's own refusal above merely left one record unused.
    EXPECT_EQ(nrv_getContainersInfo(*ctx, info), VXR_COMM_ERROR);
}

TEST_P(NetCard, WritesAPolicyInTheCardsForm) {
    ASSERT_EQ(logInAdmin(), VXR_OK);
    PinPolicy policy;
    ASSERT_EQ(nrvnet_getPinPolicy(*ctx, NrvRole::User, policy), VXR_OK);
    // Version 6 answers with a policy of its own, a minimum length of 4 and 255 tries, but has
    // none that could be set.
    if (!isVersion7()) {
        EXPECT_EQ(policy.minLen, 4);
        EXPECT_EQ(policy.maxTry, 255);
        EXPECT_EQ(nrvnet_setPinPolicy(*ctx, NrvRole::User, policy), VXR_NOT_FOUND);
        return;
    }
    // A 0 here is FF on the card, in `maxOccurrences`. Reading must turn it back into 0, or the
    // comparison at the end fails.
    policy.complexity2 = 0;
    policy.minLen = 6;
    ASSERT_EQ(nrvnet_setPinPolicy(*ctx, NrvRole::User, policy), VXR_OK);
    const sim::PinPolicy stored = reader->card().pins.at(sim::kUser).policy;
    EXPECT_EQ(stored.minLength, 6);
    EXPECT_EQ(stored.maxOccurrences, 0xFF);

    // Emptying the cache makes the next read come from the card, so the comparison covers the way
    // out and the way back.
    vxCacheFree(ctx->publicCache);
    PinPolicy read;
    ASSERT_EQ(nrvnet_getPinPolicy(*ctx, NrvRole::User, read), VXR_OK);
    EXPECT_EQ(read, policy);
}

TEST_P(NetCard, CountsTries) {
    uint32_t count = 0;
    ASSERT_EQ(nrvnet_formatGetRolePINRetries(*ctx, NrvRole::Admin, RetryCount::Maximum, count), VXR_OK);
    EXPECT_EQ(count, 5U);
    // The administrator's maximum is given without asking the card.
    EXPECT_EQ(methodsCalled(), Methods{});
    ASSERT_EQ(nrvnet_formatGetRolePINRetries(*ctx, NrvRole::User, RetryCount::Maximum, count), VXR_OK);
    EXPECT_EQ(count, 5U);
    ASSERT_EQ(nrvnet_formatGetRolePINRetries(*ctx, NrvRole::User, RetryCount::Remaining, count), VXR_OK);
    EXPECT_EQ(count, 5U);

    bool initialized = false;
    ASSERT_EQ(nrvnet_isPinInitialized(*ctx, NrvRole::User, initialized), VXR_OK);
    EXPECT_TRUE(initialized);
}

TEST_P(NetCard, FailsALogoutThatDoesNotReachTheCard) {
    reader->inject({.kind = sim::Fault::Kind::TransportError});
    // The card may still hold the role as logged in, so a lost command must not be reported as a
    // logout.
    EXPECT_EQ(nrvnet_roleLogout(*ctx, NrvRole::User), VXR_COMM_ERROR);
}

TEST_P(NetCard, TakesRandomBytesFromTheHost) {
    // An empty request is a success and not a bad argument.
    EXPECT_EQ(nrvnet_getRandom(*ctx, {}), VXR_OK);
    ByteArray<32> random = {};
    EXPECT_EQ(nrvnet_getRandom(*ctx, random), VXR_OK);
    EXPECT_FALSE(allBytesAre(random, 0));
    // Nothing at all went over the wire, which is what shows that the bytes are the host's own.
    EXPECT_TRUE(reader->wire().empty());
    EXPECT_EQ(nrvnet_getModel(*ctx).view(), "Norvane .NET");
}

}  // namespace

namespace {

constexpr uint16_t kGetContainerProperty = 0x279C;

// A container call names its container in the first byte of its arguments.
uint8_t containerOf(const sim::Command& command) {
    // Ten header bytes, two for the method and six for the service name come first.
    constexpr size_t kFirstArgument = 18;  // after the method and the service name
    // FF stands for a command without arguments. It equals none of the indexes tested below, so
    // such a command fails the comparison.
    return command.data.size() > kFirstArgument ? command.data[kFirstArgument] : 0xFF;
}

}  // namespace

// The card describes each container on its own: one container's record asks the card of that container alone, and is
// the record that the whole list holds.
TEST_P(NetCard, OneContainersRecordAsksOnlyThatContainer) {
    // Container 0 has one key, container 3 has two of different sizes and purposes, and container
    // 7 stays empty.
    sim::Variant keys = sim::Variant::named(GetParam());
    keys.containers = {{.index = 0, .spec = sim::KeySpec::RsaExchange, .rsaBits = 1024},
                       {.index = 3, .spec = sim::KeySpec::RsaSignature, .rsaBits = 2048, .role = sim::kSignatureRole},
                       {.index = 3, .spec = sim::KeySpec::RsaExchange, .rsaBits = 1024, .role = sim::kSignatureRole}};
    const sim::CardImage card = sim::personalise(keys);
    // A used container costs its description and two property calls, whether it holds one key or
    // two. An empty one is settled by the description alone.
    const struct {
        ContainerIndex index;
        Methods methods;
    } cases[] = {
        {0, {kGetContainer, kGetContainerProperty, kGetContainerProperty}},
        {3, {kGetContainer, kGetContainerProperty, kGetContainerProperty}},
        {7, {kGetContainer}},
    };
    for (const auto& entry : cases) {
        CardSerial serial;
        // The serial is filled with A, D or H for the indexes 0, 3 and 7, so no case is taken for
        // the card of the one before it.
        serial.fill(static_cast<char>('A' + entry.index));
        bindContext(card, {}, {.configured = true, .serial = serial});
        reader->clearHistory();
        ContainersInfoRecord one;
        ASSERT_EQ(nrv_getContainerInfo(*ctx, entry.index, one), VXR_OK) << int{entry.index};
        EXPECT_EQ(methodsCalled(), entry.methods) << int{entry.index};
        for (const sim::Command& command : reader->commands()) EXPECT_EQ(containerOf(command), entry.index);

        ContainersInfo all;
        // The list is read after the single record, so the commands checked above belong to that
        // record alone.
        ASSERT_EQ(nrv_getContainersInfo(*ctx, all), VXR_OK);
        // A list too short to reach the index counts as an unused record.
        const ContainersInfoRecord listed =
            entry.index < all.records.size() ? all.records[entry.index] : ContainersInfoRecord{};
        EXPECT_EQ(toHex(encodeContainersInfoRecord(one)), toHex(encodeContainersInfoRecord(listed)))
            << int{entry.index};
    }
    // Beyond the card's last container nothing is asked: the card would be asked to make a key where no list finds it.
    for (const ContainerIndex beyond : {ContainerIndex{15}, ContainerIndex{255}}) {
        reader->clearHistory();
        ContainersInfoRecord none;
        EXPECT_EQ(nrv_getContainerInfo(*ctx, beyond, none), VXR_BAD_ARGUMENT) << int{beyond};
        EXPECT_TRUE(reader->commands().empty()) << int{beyond};
    }
    ContainersInfoRecord both;
    // The context is still bound to the card of the last case, which has the same keys. The two
    // sizes show that the signature and the exchange key of one container are not mixed up.
    ASSERT_EQ(nrv_getContainerInfo(*ctx, 3, both), VXR_OK);
    EXPECT_EQ(both.signature.bit_size, 2048);
    EXPECT_EQ(both.exchange.bit_size, 1024);
    EXPECT_EQ(both.role_id, NrvRole::Role3);
}
