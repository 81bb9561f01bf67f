#include <openssl/evp.h>

#include "Norvane/card/atr.h"
#include "Norvane/card/card_props.h"
#include "Norvane/card/identity.h"
#include "Norvane/card/life_cycle.h"
#include "Norvane/card/token_texts.h"
#include "Norvane/model/model_ops.h"
#include "Norvane/pin/pin_info.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/strings.h"
#include "support/engine_test.h"

namespace {

struct CardCase {
    const char* name;
    sim::Protocol protocol;
};

std::string caseName(const testing::TestParamInfo<CardCase>& info) {
    std::string name = std::string(info.param.name) + (info.param.protocol == sim::Protocol::T0 ? "_T0" : "_T1");
    std::ranges::replace(name, '-', '_');
    return name;
}

class EachCard : public CardContextTest, public testing::WithParamInterface<CardCase> {
protected:
    sim::Variant variant() const {
        sim::Variant variant = sim::Variant::named(GetParam().name);
        variant.protocol = GetParam().protocol;
        return variant;
    }
};

// What the facts of a configured card say, in a form that shows every difference at once.
std::string describe(const NrvCardFacts& facts) {
    std::string text = std::to_string(facts.appVersion.major) + "." + std::to_string(facts.appVersion.minor) + "." +
                       std::to_string(facts.appVersion.build);
    text += " ma" + std::to_string(valueOf(facts.maType));
    const std::pair<bool, const char*> flags[] = {
        {facts.configured, " configured"},  {facts.isPlusCard, " plus"}, {facts.isCC, " cc"},
        {facts.isStaticProfile, " static"}, {facts.isFullSM, " fullSM"}, {facts.isVirtual, " virtual"},
        {facts.smDisabled, " noSM"},        {facts.ctlReader, " ctl"},   {facts.globalPin, " globalPin"},
    };
    for (const auto& [set, name] : flags) text += set ? name : "";
    return text + " objects " + std::to_string(facts.maxObjects);
}

std::string expectedSerial(const Bytes& cardId) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(cardId.data() + 4, 12, digest.data(), &size, EVP_md5(), nullptr), 1);
    std::string text = toHex(Bytes(digest.begin(), digest.begin() + 8));
    std::erase(text, ' ');
    return text;
}

// In the order in which the frame binds a card and brings it up to date.
TEST_P(EachCard, IsRecognisedConfiguredAndNamed) {
    bind(variant());
    const NrvModelOps& model = kFileSystemModel;
    EXPECT_TRUE(model.matchAtr({ctx->slot.atr.data(), ctx->slot.atr.size()}));
    EXPECT_FALSE(kNetModel.matchAtr({ctx->slot.atr.data(), ctx->slot.atr.size()}));
    nrv_md_sync(*ctx, SyncDirection::Load);
    ASSERT_EQ(model.init(*ctx), VXR_OK);
    ASSERT_EQ(model.lock(*ctx), VXR_OK);
    CardSerial serial{};
    ASSERT_EQ(model.getSN(*ctx, serial), VXR_OK);
    CardMarker marker{};
    ASSERT_EQ(model.getMarker(*ctx, marker), VXR_OK);
    ASSERT_EQ(model.postInit(*ctx), VXR_OK);
    ASSERT_EQ(model.unlock(*ctx), VXR_OK);

    const char* const expected = [&] {
        const std::string_view name = GetParam().name;
        if (name == "plus") return "4.3.5 ma16 configured plus objects 60";
        if (name == "plus-sm") return "4.5.0 ma32 configured plus fullSM objects 60";
        if (name == "cc") return "4.4.2 ma16 configured cc static objects 60";
        return "4.5.0 ma255 configured plus virtual noSM objects 60";
    }();
    EXPECT_EQ(describe(ctx->facts), expected);
    CardPropertiesRecord props;
    ASSERT_EQ(nrv_readCardProps(*ctx, props), VXR_OK);
    EXPECT_EQ(ctx->facts.maxContainers, 15U);
    EXPECT_EQ(reader->status().secureSession, ctx->facts.isFullSM);
    EXPECT_EQ(std::string(serial.begin(), serial.end()), expectedSerial(*reader->card().file("", "cardid")));
}

INSTANTIATE_TEST_SUITE_P(, EachCard,
                         testing::Values(CardCase{"plus", sim::Protocol::T1}, CardCase{"plus", sim::Protocol::T0},
                                         CardCase{"plus-sm", sim::Protocol::T1}, CardCase{"plus-sm", sim::Protocol::T0},
                                         CardCase{"cc", sim::Protocol::T0}, CardCase{"cc", sim::Protocol::T1},
                                         CardCase{"virtual", sim::Protocol::T1}),
                         caseName);

using Configuration = CardContextTest;

TEST_F(Configuration, TheNetCardIsNamedByItsIdentifierThroughItsOwnModel) {
    for (const char* name : {"net", "net6"}) {
        bind(sim::Variant::named(name));
        ctx->descriptor = kNetModel.descriptor;
        const NrvModelOps& model = kNetModel;
        ASSERT_TRUE(model.matchAtr({ctx->slot.atr.data(), ctx->slot.atr.size()})) << name;
        ASSERT_EQ(model.init(*ctx), VXR_OK) << name;
        CardSerial serial{};
        ASSERT_EQ(model.getSN(*ctx, serial), VXR_OK) << name;
        EXPECT_EQ(std::string(serial.begin(), serial.end()), expectedSerial(*reader->card().file("", "cardid")));

        CardPropertiesRecord props;
        ASSERT_EQ(nrv_readCardProps(*ctx, props), VXR_OK);
        EXPECT_EQ(props.readOnly, 0);
        EXPECT_EQ(props.maxContainers, 15);
        uint32_t free = 0;
        ASSERT_EQ(nrv_getFreeMemory(*ctx, free), VXR_OK);
        EXPECT_EQ(free, reader->card().freeMemory);

        PkcsAttr label = attrInit(VXCKA_OS_NAME);
        nrv_getFirmwareLabelAttr(*ctx, label);
        ASSERT_EQ(label.error, VXR_OK);
        const AppletVersion& version = ctx->facts.appVersion;
        EXPECT_EQ(std::string(textUpToNul(label.value.view())),
                  "Norvane .Net  " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                      std::to_string(version.build) + "." + std::to_string(version.revision));
        EXPECT_EQ(version.major, std::string_view(name) == "net" ? 7 : 6);
    }
}

TEST_F(Configuration, TheSerialFileWinsOverTheIdentifier) {
    bind(sim::Variant{.hasSerialFile = true});
    ASSERT_EQ(configure(), VXR_OK);
    CardSerial serial{};
    ASSERT_EQ(nrv_getSN(*ctx, serial), VXR_OK);
    EXPECT_EQ(toBytes(serial), reader->card().files.at(0x0029).content);
}

TEST_F(Configuration, AShortIdentifierIsDigestedWithZerosBehindIt) {
    sim::CardImage card = sim::personalise();
    Bytes& identifier = card.files.at(0x0201).content;
    identifier = hex("01 02 03 04 05 06 07 08 09 0A");
    bind(card);
    ASSERT_EQ(configure(), VXR_OK);
    CardSerial serial{};
    ASSERT_EQ(nrv_getSN(*ctx, serial), VXR_OK);
    // Six bytes count, and the rest of the sixteen is zero.
    EXPECT_EQ(std::string(serial.begin(), serial.end()), expectedSerial(hex("01 02 03 04 05 06") + Bytes(10)));
}

TEST_F(Configuration, AConfiguredContextWhoseAppletStillAnswersKeepsItsFacts) {
    bind();
    ASSERT_EQ(configure(), VXR_OK);
    ctx->facts.maxObjects = 7;  // a mark that a reset would wipe
    reader->clearHistory();
    ASSERT_EQ(nrv_Init(*ctx), VXR_OK);
    EXPECT_EQ(ctx->facts.maxObjects, 7U);
    EXPECT_TRUE(ctx->facts.configured);
    EXPECT_EQ(commandCount(), 1U);

    // Once another program has selected something else, the card is configured anew.
    reader->selectAnotherApplet();
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_EQ(ctx->facts.maxObjects, 60U);
}

// Whether the user PIN is the global one is the card's to say: an answer lost on the way is no answer, so the
// configuration fails and the next one asks again; and a status that the card would not give is not remembered.
TEST_F(Configuration, OnlyTheCardsOwnAnswerMakesTheUserPinGlobal) {
    const Bytes userPinObject = hex("A0 03 83 01 81");
    const auto asksForTheUserPin = [userPinObject](const sim::Exchange& exchange) {
        return std::ranges::search(exchange.command, userPinObject).size() == userPinObject.size();
    };
    bind();
    reader->inject({.kind = sim::Fault::Kind::TransportError, .ins = 0xCB, .when = asksForTheUserPin});
    EXPECT_NE(configure(), VXR_OK);
    EXPECT_FALSE(ctx->facts.configured);
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_FALSE(ctx->facts.globalPin);

    bind();
    reader->inject(
        {.kind = sim::Fault::Kind::AlteredAnswer, .ins = 0xCB, .when = asksForTheUserPin, .alter = [](Bytes& answer) {
             answer = hex("69 84");
         }});
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_TRUE(ctx->facts.globalPin);
    EXPECT_FALSE(vxCacheHas(ctx->publicCache, "globalPin"));
}

// Whether the card demands secure messaging is read from its file: an answer cut short on the way is no answer, so
// the configuration fails, and the next one reads the file again instead of speaking in plain to the card.
TEST_F(Configuration, ACutAnswerDoesNotTurnSecureMessagingOff) {
    bind(sim::Variant::plusSm());
    auto selected = std::make_shared<bool>(false);
    reader->inject({.kind = sim::Fault::Kind::AlteredAnswer,
                    .when =
                        [selected](const sim::Exchange& exchange) {
                            const Bytes select = hex("00 A4 00 00 02 00 11");
                            const Bytes& command = exchange.command;
                            if (command.size() >= select.size() &&
                                std::equal(select.begin(), select.end(), command.begin()))
                                *selected = true;
                            return *selected && exchange.command.at(1) == kReadBinary;
                        },
                    .alter = [](Bytes& answer) { answer.resize(answer.size() / 2); }});
    EXPECT_NE(configure(), VXR_OK);
    EXPECT_EQ(reader->pendingFaults(), 0U);
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_TRUE(ctx->facts.isFullSM);
}

TEST_F(Configuration, ReleasingKeepsTheSessionOnlyWhileTheFrameRebinds) {
    bind(sim::Variant::plusSm());
    ASSERT_EQ(configure(), VXR_OK);
    nrv_md_sync(*ctx, SyncDirection::Store);
    {
        const ScopedSetting keep("ReleaseSM", 0);
        ASSERT_EQ(nrv_Final(*ctx), VXR_OK);
    }
    EXPECT_TRUE(ctx->facts.configured);
    auto other = newContext();
    nrv_md_sync(*other, SyncDirection::Load);
    EXPECT_TRUE(other->facts.configured);
    nrv_md_sync(*other, SyncDirection::Store);

    ASSERT_EQ(nrv_Final(*ctx), VXR_OK);
    EXPECT_FALSE(ctx->facts.configured);
    EXPECT_FALSE(ctx->sm.isOnMA);
    auto third = newContext();
    nrv_md_sync(*third, SyncDirection::Load);
    EXPECT_FALSE(third->facts.configured);
}

TEST_F(Configuration, ForcedReadOnlyIsShownButNeverTheCards) {
    bind();
    ASSERT_EQ(configure(), VXR_OK);
    const ScopedSetting forced("ForceMDReadOnly", 1);
    CardPropertiesRecord shown;
    ASSERT_EQ(nrv_readCardProps(*ctx, shown), VXR_OK);
    EXPECT_EQ(shown.readOnly, 1);
    EXPECT_EQ(shown.freeSpace, 0U);
    EXPECT_EQ(shown.freeContainers, 0);
    EXPECT_EQ(nrv_checkWritable(*ctx), CKR_TOKEN_WRITE_PROTECTED);

    CardPropertiesRecord stored;
    ASSERT_EQ(nrv_readStoredCardProps(*ctx, stored), VXR_OK);
    EXPECT_EQ(toBytes(encodeCardProps(stored)), reader->card().files.at(0x0001).content);
    EXPECT_EQ(stored.readOnly, 0);
    EXPECT_EQ(stored.freeContainers, 15);
}

TEST_F(Configuration, ForcedSettingsNeverReachTheCard) {
    bind();
    ASSERT_EQ(configure(), VXR_OK);
    ASSERT_EQ(connection->send(hex("00 21 00 81 08") + ascii("24681357")).status, 0x9000);
    const sim::CardImage before = reader->card();
    const ScopedSetting forced("ForceMDReadOnly", 1);
    const ScopedSetting timeout("PinCacheTimeout", 300);

    CardPropertiesRecord props;
    ASSERT_EQ(nrv_readCardProps(*ctx, props), VXR_OK);
    props.rsa.carried = 0x1234;
    ASSERT_EQ(nrv_writeCardProps(*ctx, props), VXR_OK);
    AllPinInfo pins;
    ASSERT_EQ(nrv_getAllPinInfo(*ctx, pins), VXR_OK);
    EXPECT_EQ(pins[0].cachePolicyInfo, 300U);
    pins[0].purpose = 7;
    ASSERT_EQ(nrv_setPinInfo(*ctx, pins), VXR_OK);

    const sim::CardImage after = reader->card();
    Bytes expectedProps = before.files.at(0x0001).content;
    expectedProps[8] = 0x12;
    expectedProps[9] = 0x34;
    EXPECT_EQ(toHex(after.files.at(0x0001).content), toHex(expectedProps));
    const Bytes& pinFile = after.files.at(0x0003).content;
    EXPECT_EQ(pinFile[2], 7);
    EXPECT_EQ(toHex(Bytes(pinFile.begin() + 4, pinFile.begin() + 9)),
              toHex(Bytes(before.files.at(0x0003).content.begin() + 4, before.files.at(0x0003).content.begin() + 9)));
}

TEST_F(Configuration, TheCardsNamesFollowTheSetting) {
    bind(sim::Variant::virtualCard());
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_EQ(nrv_getModel(*ctx).view(), "Norvane Virtual");

    bind();
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_EQ(nrv_getModel(*ctx).view(), "Norvane MD");
    EXPECT_EQ(nrv_getManufacturer(*ctx).view(), "Halvard");

    const ScopedSetting names("NorvaneApplets", 1);
    ASSERT_EQ(nrv_postInit(*ctx), VXR_OK);
    EXPECT_EQ(nrv_getModel(*ctx).view(), "Card ");
    EXPECT_EQ(nrv_getManufacturer(*ctx).view(), "Quillon Norvane");
    EXPECT_EQ(nrv_getFirmwareVersion(*ctx), makeWord(0x51, 0x43));
    EXPECT_EQ(nrv_getHardwareVersion(*ctx), 0);
}

}  // namespace
