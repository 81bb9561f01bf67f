#include "Norvane/card/config_files.h"
#include "Norvane/card/card_props.h"
#include "Norvane/card/identity.h"
#include "Norvane/card/sm_config.h"
#include "Norvane/link/perf.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/errors.h"
#include "TOOL/base/thread_data.h"
#include "support/child_process.h"
#include "support/engine_test.h"

namespace {

constexpr uint8_t kGeneralAuthenticate = 0x86;

using ConfigFiles = CardContextTest;

// The card's own ids of the files, as the simulator names them.
constexpr uint16_t kConfigData = 0x0025;

TEST_F(ConfigFiles, TheMemorySizeComesFromTheConfigurationData) {
    const std::pair<std::optional<Bytes>, uint32_t> cases[] = {
        {hex("01 FFFF0006 04 00014000"), 0x14000},
        {std::nullopt, 32768},                    // no file
        {hex("02 FFFF0006 04 00014000"), 32768},  // another format
        {hex("01 FFFF0006 02 0001"), 32768},      // not four bytes
        {hex("78 56 34 12"), 32768},              // what stands for a missing file
        {hex("01 00000001 81 01 AA FFFF0006 04 00020000"), 0x20000},
    };
    for (const auto& [file, expected] : cases) {
        sim::CardImage card = sim::personalise();
        if (file) {
            card.files.at(kConfigData).content = *file;
        } else {
            card.files.erase(kConfigData);
        }
        bind(card);
        EXPECT_EQ(nrv_getProductId(*ctx), expected) << (file ? toHex(*file) : "none");
    }

    // The card is asked once, also about a file that it does not have.
    reader->clearHistory();
    EXPECT_EQ(nrv_getProductId(*ctx), 0x20000U);
    EXPECT_EQ(commandCount(), 0U);
    sim::CardImage card = sim::personalise();
    card.files.erase(kConfigData);
    bind(card);
    PkcsAttr attr = attrInit(0xFFFF0006);
    EXPECT_EQ(nrvmd_readCFGData(*ctx, attr), VXR_NOT_FOUND);
    reader->clearHistory();
    EXPECT_EQ(nrvmd_readCFGData(*ctx, attr), VXR_NOT_FOUND);
    EXPECT_EQ(commandCount(), 0U);
}

TEST_F(ConfigFiles, AFailedTransportIsNotRememberedAsAMissingFile) {
    bind();
    reader->inject({.kind = sim::Fault::Kind::TransportError, .ins = kSelect});
    EXPECT_EQ(nrv_getProductId(*ctx), 32768U);
    EXPECT_EQ(nrv_getProductId(*ctx), 0x14000U);
}

TEST_F(ConfigFiles, TheReaderTypeSettingSparesTheProbe) {
    bind();
    bool isCtl = true;
    ASSERT_EQ(nrv_CheckCTL(*ctx, isCtl), VXR_OK);
    EXPECT_FALSE(isCtl);  // the probe can only be read without contacts
    reader->clearHistory();
    ASSERT_EQ(nrv_CheckCTL(*ctx, isCtl), VXR_OK);
    EXPECT_EQ(commandCount(), 0U);

    bind();
    const ScopedSetting ctl("ReaderType", 2);
    ASSERT_EQ(nrv_CheckCTL(*ctx, isCtl), VXR_OK);
    EXPECT_TRUE(isCtl);
    EXPECT_EQ(commandCount(), 0U);
}

TEST_F(ConfigFiles, TheProfileFilesDecideSisAndRole3) {
    const struct {
        sim::Variant variant;
        SisState sis;
        bool role3;
    } cases[] = {
        {sim::Variant::cc(), SisState::None, false},
        {sim::Variant{.sis = sim::Sis::AdministratorUnblocks}, SisState::AdminUnblocks, false},
        {sim::Variant{.sis = sim::Sis::PukUnblocks}, SisState::PukUnblocks, false},
        {[] {
             sim::Variant cc = sim::Variant::cc();
             cc.role3Configuration = true;
             return cc;
         }(),
         SisState::None, true},
    };
    for (const auto& [variant, sis, role3] : cases) {
        bind(variant);
        ASSERT_EQ(configure(), VXR_OK);
        EXPECT_EQ(ctx->facts.sis, sis);
        EXPECT_EQ(ctx->facts.role3ChallengeResponse, role3);
    }
    const ScopedSetting off("DisableRole3CRConfig", 1);
    ASSERT_EQ(nrv_readRole3CRConfig(*ctx), VXR_OK);
    EXPECT_FALSE(ctx->facts.role3ChallengeResponse);
}

TEST_F(ConfigFiles, FullSecureMessagingFollowsTheCardOrTheSetting) {
    bind(sim::Variant::cc());
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_FALSE(ctx->facts.isFullSM);

    const ScopedSetting full("FullSMMode", 1);
    bind(sim::Variant::cc());
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_TRUE(ctx->facts.isFullSM);
    EXPECT_TRUE(reader->status().secureSession);

    bind();  // neither FIPS nor CC
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_FALSE(ctx->facts.isFullSM);
}

TEST_F(ConfigFiles, TheThinClientCardIsConfiguredWithoutSecureMessaging) {
    bind(sim::Variant::virtualCard());
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_EQ(commandCount(kGeneralAuthenticate), 0U);
    for (const sim::Command& command : reader->commands()) EXPECT_FALSE(command.secure);
    EXPECT_EQ(nrv_getSmKeyLength(*ctx), 16U);  // asked, it learns the card's key
}

TEST_F(ConfigFiles, AnUntrustedCardKeyEndsTheConfiguration) {
    bind(sim::Variant{.trustedCardKey = false});
    EXPECT_EQ(configure(), VXR_NOT_TRUSTED);
    EXPECT_FALSE(ctx->facts.configured);
    EXPECT_FALSE(reader->status().secureSession);
}

TEST_F(ConfigFiles, TheMutualAuthenticationSettingChoosesTheSessionKeys) {
    const std::pair<uint32_t, MaType> cases[] = {{0, MaType::Aes}, {2, MaType::EccAes128}, {7, MaType::EccAes128}};
    for (const auto& [setting, expected] : cases) {
        const ScopedSetting type("MutualAuthType", setting);
        bind();
        ASSERT_EQ(configure(), VXR_OK);
        EXPECT_EQ(ctx->facts.maType, expected) << setting;
    }
    const ScopedSetting type("MutualAuthType", 2);
    bind(sim::Variant::plusSm());
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_EQ(ctx->facts.maType, MaType::EccAes256);
}

TEST_F(ConfigFiles, ASerialReadThatFindsTheCardLostConfiguresItAnew) {
    bind();
    ASSERT_EQ(configure(), VXR_OK);
    reader->inject({.kind = sim::Fault::Kind::Refusal, .ins = kReadBinary, .status = 0x6982});
    CardSerial serial{};
    ASSERT_EQ(nrv_getSN(*ctx, serial), VXR_OK);
    EXPECT_TRUE(ctx->facts.configured);
    EXPECT_EQ(reader->pendingFaults(), 0U);
}

TEST_F(ConfigFiles, AnAppletThatAwaitsActivationSaysHowManyTriesAreLeft) {
    for (const uint8_t tries : {3, 0}) {
        bind();
        ASSERT_EQ(configure(), VXR_OK);
        reader->edit([&](sim::CardImage& card) { card.chip.activationTries = tries; });
        SerialData data;
        EXPECT_EQ(nrv_readSN(*ctx, data), CKR_DEVICE_ERROR);
        EXPECT_EQ(getThreadData()->lastCodes[valueOf(LastCode::Detail)], tries != 0 ? 0xFF000200U : 0xFF000201U);
    }
}

struct Notice {
    uint32_t event = 0;
    uint32_t tokenKind = 0;
    Bytes version;
    std::string reader;
};
std::vector<Notice> notices;

void WINAPI countPerformance(uint32_t event, uint32_t /*parameter*/, uint32_t /*value1*/, uint32_t /*value2*/,
                             uint32_t /*elapsedMs*/, uint32_t tokenKind, const uint8_t* majorMinor,
                             const uint8_t* buildRevision, uint32_t /*version*/, uint32_t /*value3*/,
                             const char* readerName) {
    notices.push_back(
        {event, tokenKind, {majorMinor[0], majorMinor[1], buildRevision[0], buildRevision[1]}, readerName});
}

// Only with the counter installed is the chip asked for its identification, which deselects the applet. The engine
// looks the counter up at the first post-init of a process. The applet is checked once before, and not again before
// each command of the card's manager.
TEST_F(ConfigFiles, TheCounterLearnsOfEachConfiguredCardAndTheChipIsIdentified) {
    if (!inNewProcess()) return;
    constexpr uint8_t kCheckApplet = 0xA6;
    perfCounterEntry = reinterpret_cast<void*>(&countPerformance);
    bind();
    reader->clearHistory();
    ASSERT_EQ(configure(), VXR_OK);
    const std::vector<sim::Command> sent = reader->commands();
    const auto identification =
        std::ranges::find_if(sent, [](const sim::Command& c) { return c.ins == 0xCA && c.p1 == 0x01 && c.p2 == 0x03; });
    ASSERT_NE(identification, sent.end());
    EXPECT_EQ(std::count_if(sent.begin(), identification,
                            [](const sim::Command& c) { return c.ins == kCheckApplet && c.status == 0x9000; }),
              1)
        << sim::describe(sent);
    const auto starts = [] {
        return std::ranges::count_if(notices, [](const Notice& notice) { return notice.event == 0x80FF0000; });
    };
    ASSERT_EQ(starts(), 1);
    EXPECT_EQ(notices[0].event, 0x80FF0000U);
    EXPECT_EQ(notices[0].tokenKind, 14U);
    EXPECT_EQ(notices[0].version, hex("04 03 05 01"));
    EXPECT_EQ(notices[0].reader, reader->name());
    EXPECT_EQ(toBytes(ctx->facts.identify), reader->card().chip.identification);
    EXPECT_TRUE(ctx->facts.perf.taken);
    EXPECT_EQ(ctx->facts.identify[2], 'S');
    EXPECT_EQ(ctx->facts.perf.productName.view(), "Norvane Card S");

    // A second context of the reader shares the facts, and is not announced again.
    auto other = newContext();
    ASSERT_EQ(configure(*other), VXR_OK);
    EXPECT_EQ(starts(), 1);
    perfCounterEntry = nullptr;
}

}  // namespace
