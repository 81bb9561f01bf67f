// The engine's door to the card, secure messaging and the mutual authentication, against simulated cards.
#include "CRYPTO/cng.h"
#include "Norvane/context.h"
#include "Norvane/link/applet.h"
#include "Norvane/link/card_trust.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/link/transmit.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/engine_test.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "support/trace_reader.h"

namespace {

constexpr uint8_t kInsGeneralAuthenticate = 0x86;
constexpr uint8_t kInsInternalAuthenticate = 0x88;
constexpr uint8_t kInsSelect = 0xA4;

sim::Variant fullSm(uint16_t keyBits, sim::AppletVersion applet, sim::Protocol protocol = sim::Protocol::T1) {
    sim::Variant variant = sim::Variant::plusSm();
    variant.cardKeyBits = keyBits;
    variant.applet = applet;
    variant.protocol = protocol;
    return variant;
}

// The engine's context over a simulated card, with the facts that configuring the card would have given it.
class SecureLink : public EngineTest {
protected:
    void connect(const sim::Variant& variant) {
        // A card without a serial has no cache file, which the public cache says.
        bindContext(sim::personalise(variant));
        ASSERT_TRUE(ctx->slot.name.assign(reader->name()));
        ASSERT_EQ(cmSlotMutexCreate(ctx->slotMutex, reader->name()), VXR_OK);
        ASSERT_EQ(cmSlotMutexLock(ctx->slotMutex), VXR_OK);

        ctx->facts.isVirtual = variant.isVirtual;
        ctx->facts.smDisabled = variant.isVirtual;
        ASSERT_EQ(nrv_selectApplet(*ctx, true), VXR_OK);
        ASSERT_EQ(nrv_loadAppletVersion(*ctx), VXR_OK);
        ctx->facts.isFullSM = variant.fullSecureMessaging;
        reader->clearHistory();
    }

    // GET DATA of the version text, which the card gives in plain and in a session alike.
    VxResult getVersion(Sm mode = Sm::Case2) {
        answer = nrvCommand(*ctx, Ins::GetData, 0xDF, 0x30, kLeMax);
        return nrvApduSend(*ctx, mode, answer);
    }

    size_t count(uint8_t ins) const { return commandCount(ins); }

    size_t appletSelections() const {
        return static_cast<size_t>(std::ranges::count_if(reader->commands(), [](const sim::Command& command) {
            return command.ins == kInsSelect && command.p1 == 0x04;
        }));
    }

    // The card's answers on the wire whose status word began with `first`.
    size_t answersWithSw1(uint8_t first) const {
        return static_cast<size_t>(std::ranges::count_if(reader->wire(), [first](const sim::Exchange& exchange) {
            return exchange.answer.size() >= 2 && exchange.answer[exchange.answer.size() - 2] == first;
        }));
    }

    Apdu answer{kClaIso, Ins::GetData, 0, 0};
};

TEST_F(SecureLink, AuthenticatesOnEveryCurveWithBothKeyLengths) {
    const struct {
        uint16_t bits;
        sim::AppletVersion applet;
        sim::Protocol protocol;
        MaType type;
    } cases[] = {
        {256, {4, 5, 0, 1}, sim::Protocol::T1, MaType::EccAes256},
        {384, {4, 5, 0, 1}, sim::Protocol::T0, MaType::EccAes256},
        {521, {4, 5, 0, 1}, sim::Protocol::T1, MaType::EccAes256},
        {256, {4, 1, 2, 1}, sim::Protocol::T0, MaType::EccAes128},
        {384, {4, 1, 2, 1}, sim::Protocol::T1, MaType::EccAes128},
        {521, {4, 1, 2, 1}, sim::Protocol::T0, MaType::EccAes128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "P-" << c.bits << " on applet 4." << int{c.applet.minor});
        ASSERT_NO_FATAL_FAILURE(connect(fullSm(c.bits, c.applet, c.protocol)));
        ASSERT_EQ(nrv_openSM(*ctx), VXR_OK);
        EXPECT_EQ(ctx->facts.maType, c.type);
        EXPECT_EQ(ctx->facts.curveBits, c.bits);
        EXPECT_TRUE(ctx->sm.isOnMA);
        EXPECT_TRUE(reader->status().secureSession);

        ASSERT_EQ(getVersion(), VXR_OK);
        EXPECT_EQ(toHex(answer.answer()).substr(0, 5), "DF 30");
        EXPECT_TRUE(reader->commands().back().secure);
        // The certificate is longer than one part, and wrapped answers come in parts on T=0.
        EXPECT_TRUE(std::ranges::any_of(reader->wire(), [](const sim::Exchange& e) { return e.command[0] & 0x10; }));
        if (c.protocol == sim::Protocol::T0) EXPECT_GE(answersWithSw1(kSw1MoreData), 1U);
    }
}

// The setting's keys are read once in a process.
TEST_F(SecureLink, TrustsOnlyTheBuiltInCardKeysAndThoseOfTheSetting) {
    if (!inNewProcess()) return;
    sim::Variant variant = fullSm(384, {4, 5, 0, 1});
    variant.trustedCardKey = false;
    ASSERT_NO_FATAL_FAILURE(connect(variant));
    EXPECT_EQ(nrv_openSM(*ctx), VXR_NOT_TRUSTED);
    EXPECT_FALSE(ctx->sm.isOnMA);
    EXPECT_EQ(count(kInsGeneralAuthenticate), 0U);
    EXPECT_FALSE(reader->status().secureSession);

    Buffer point;
    ASSERT_EQ(nrv_readCardAuthKey(*ctx, point), VXR_OK);
    const Bytes coordinates = toBytes(ByteView(point).subspan(1));
    const Bytes entry = hex("01 00") + Bytes(264) + Bytes{lowByte(coordinates.size()), 0} + coordinates;
    setRegistryBinary(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Quillon\Authentication\KVL\General)", "SMkeys",
                      hex("01 00 01") + entry);
    ASSERT_EQ(nrv_isKeyTrusted(*ctx, point), VXR_OK);
    EXPECT_EQ(nrv_openSM(*ctx), VXR_OK);
    EXPECT_TRUE(reader->status().secureSession);
}

TEST_F(SecureLink, ACardWithTheOldBugAuthenticatesTwiceAtFirst) {
    ASSERT_NO_FATAL_FAILURE(connect(fullSm(256, {4, 3, 5, 1})));
    ASSERT_EQ(nrv_openSM(*ctx), VXR_OK);
    EXPECT_EQ(ctx->facts.maType, MaType::EccAes128);
    EXPECT_EQ(count(kInsGeneralAuthenticate), 2U);

    // A card in full secure messaging keeps its session unless the closing is enforced.
    reader->clearHistory();
    nrv_closeSM(*ctx, false);
    EXPECT_TRUE(reader->wire().empty());
    nrv_closeSM(*ctx, true);
    EXPECT_FALSE(reader->status().secureSession);
    ASSERT_EQ(nrv_openSM(*ctx), VXR_OK);
    EXPECT_EQ(count(kInsGeneralAuthenticate), 1U);
}

TEST_F(SecureLink, RefusesAnAlteredAnswer) {
    ASSERT_NO_FATAL_FAILURE(connect(fullSm(384, {4, 5, 0, 1})));
    const auto flipFirstByte = [](Bytes& bytes) { bytes[0] ^= 1; };
    reader->inject({.kind = sim::Fault::Kind::AlteredAnswer, .ins = kInsInternalAuthenticate, .alter = flipFirstByte});
    EXPECT_EQ(nrv_openSM(*ctx), CKR_DEVICE_ERROR);
    EXPECT_FALSE(ctx->sm.isOnMA);

    // A card whose signature does not hold is not the card that we trust.
    reader->inject({.kind = sim::Fault::Kind::AlteredPlainAnswer,
                    .ins = kInsInternalAuthenticate,
                    .alter = [](Bytes& bytes) { bytes[bytes.size() - 3] ^= 1; }});
    EXPECT_NE(nrv_openSM(*ctx), VXR_OK);
    EXPECT_FALSE(ctx->sm.isOnMA);

    ASSERT_EQ(nrv_openSM(*ctx), VXR_OK);
    reader->inject({.kind = sim::Fault::Kind::AlteredAnswer, .ins = 0xCA, .alter = flipFirstByte});
    EXPECT_EQ(getVersion(), CKR_DEVICE_ERROR);
    EXPECT_TRUE(answer.answer().empty());
}

// Whatever byte of whichever answer is changed, a session is either refused or shared with the card.
TEST_F(SecureLink, NoAlteredAnswerOpensASessionThatTheCardDoesNotShare) {
    ASSERT_NO_FATAL_FAILURE(connect(fullSm(256, {4, 5, 0, 1})));
    ASSERT_EQ(nrv_openSM(*ctx), VXR_OK);
    const size_t exchanges = reader->wire().size();
    const std::function<size_t(const Bytes&)> positions[] = {
        [](const Bytes&) { return size_t{0}; },
        [](const Bytes& bytes) { return bytes.size() / 2; },
        [](const Bytes& bytes) { return bytes.size() - 1; },
    };
    size_t refused = 0;
    for (size_t nth = 1; nth <= exchanges; ++nth) {
        for (const auto& position : positions) {
            SCOPED_TRACE(testing::Message() << "exchange " << nth);
            ASSERT_NO_FATAL_FAILURE(connect(fullSm(256, {4, 5, 0, 1})));
            reader->inject({.kind = sim::Fault::Kind::AlteredAnswer, .nth = nth, .alter = [position](Bytes& bytes) {
                                bytes[position(bytes)] ^= 0x10;
                            }});
            if (nrv_openSM(*ctx) == VXR_OK) {
                EXPECT_TRUE(reader->status().secureSession);
                EXPECT_EQ(getVersion(), VXR_OK);
            } else {
                EXPECT_FALSE(ctx->sm.isOnMA);
                ++refused;
            }
        }
    }
    // Some plain answers do not matter to the session: the closing's, the check's, and parts of the card's records.
    EXPECT_GT(refused, exchanges);
}

TEST_F(SecureLink, TheResultIsTheStatusWordThatTheMacCovers) {
    ASSERT_NO_FATAL_FAILURE(connect(fullSm(256, {4, 5, 0, 1})));
    ASSERT_EQ(nrv_openSM(*ctx), VXR_OK);
    const auto outerStatus = [](uint16_t status) {
        return [status](Bytes& bytes) {
            bytes[bytes.size() - 2] = highByte(status);
            bytes[bytes.size() - 1] = lowByte(status);
        };
    };
    reader->inject({.kind = sim::Fault::Kind::AlteredAnswer, .ins = 0xCA, .alter = outerStatus(0x6A82)});
    EXPECT_EQ(getVersion(), VXR_OK);
    EXPECT_EQ(answer.sw, Sw::Ok);

    reader->inject({.kind = sim::Fault::Kind::Refusal, .ins = 0xCA, .status = 0x6A88});
    EXPECT_EQ(getVersion(), VXR_NOT_FOUND);
    EXPECT_EQ(answer.sw, Sw::ReferenceNotFound);
}

TEST_F(SecureLink, RepairsALostSessionOnce) {
    ASSERT_NO_FATAL_FAILURE(connect(fullSm(256, {4, 5, 0, 1})));
    ASSERT_EQ(nrv_openSM(*ctx), VXR_OK);
    reader->dropSecureSession();
    reader->clearHistory();
    ASSERT_EQ(getVersion(), VXR_OK);
    EXPECT_TRUE(reader->commands().back().secure);
    EXPECT_EQ(count(kInsGeneralAuthenticate), 1U);

    // A command that may not repair anything gets the card's refusal.
    reader->dropSecureSession();
    reader->clearHistory();
    EXPECT_EQ(getVersion(Sm::Case2 | Sm::NoRepair), VXR_ACCESS_DENIED);
    EXPECT_EQ(count(kInsGeneralAuthenticate), 0U);
    EXPECT_EQ(appletSelections(), 0U);
}

TEST_F(SecureLink, RepairsALostSessionOfACardThatNeedsItOnlyAtTimes) {
    ASSERT_NO_FATAL_FAILURE(connect(sim::Variant::plus()));
    SmScope scope(*ctx);
    ASSERT_EQ(scope.open(), VXR_OK);
    reader->dropSecureSession();
    reader->clearHistory();
    ASSERT_EQ(getVersion(), VXR_OK);
    EXPECT_TRUE(reader->commands().back().secure);
    EXPECT_EQ(count(kInsGeneralAuthenticate), 1U);

    scope.close();
    EXPECT_FALSE(ctx->sm.isOnMA || reader->status().secureSession);
}

TEST_F(SecureLink, OpensNoSessionWithAKeyOfNoKnownCurve) {
    ASSERT_NO_FATAL_FAILURE(connect(sim::Variant::plusSm()));
    ASSERT_EQ(vxCacheSetU32(ctx->publicCache, "pQSize", 129), VXR_OK);
    EXPECT_EQ(nrv_openSM(*ctx), 0x80000001);
    EXPECT_EQ(ctx->facts.maType, MaType::Aes);
    EXPECT_EQ(count(kInsGeneralAuthenticate), 0U);
}

TEST_F(SecureLink, RepairsALostApplet) {
    for (const char* name : {"plus", "plus-sm", "virtual", "cc"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(connect(sim::Variant::named(name)));
        ASSERT_EQ(getVersion(), VXR_OK);
        const bool secure = ctx->sm.isOnMA;

        reader->selectAnotherApplet();
        reader->clearHistory();
        ASSERT_EQ(getVersion(), VXR_OK);
        EXPECT_EQ(toHex(answer.answer()).substr(0, 5), "DF 30");
        EXPECT_EQ(appletSelections(), 1U);
        EXPECT_EQ(count(kInsGeneralAuthenticate), secure ? 1U : 0U);
        EXPECT_EQ(reader->commands().back().secure, secure);

        reader->selectAnotherApplet();
        reader->clearHistory();
        EXPECT_NE(getVersion(Sm::Case2 | Sm::NoRepair), VXR_OK);
        EXPECT_EQ(appletSelections(), 0U);
    }
}

// The card's first answer stands when the repair is refused, but not when the card is gone.
TEST_F(SecureLink, ACardTakenOutDuringTheRepairIsReportedSo) {
    ASSERT_NO_FATAL_FAILURE(connect(sim::Variant::plus()));
    reader->selectAnotherApplet();
    reader->inject({.kind = sim::Fault::Kind::Removal, .ins = kInsSelect});
    EXPECT_EQ(getVersion(), VXR_CARD_REMOVED);
    EXPECT_EQ(answer.sw, Sw::InsNotSupported);
}

TEST_F(SecureLink, ReconnectsAndSelectsAfterAReset) {
    ASSERT_NO_FATAL_FAILURE(connect(sim::Variant::plusSm()));
    ASSERT_EQ(nrv_openSM(*ctx), VXR_OK);
    reader->reset();

    // Once the frame has seen the reset, the applet is selected anew.
    nrv_setSMActive(*ctx, false);
    ctx->facts.appletSelected = false;
    ASSERT_EQ(nrv_selectApplet(*ctx, true), VXR_OK);
    EXPECT_TRUE(reader->status().appletSelected);
    ASSERT_EQ(getVersion(), VXR_OK);
    EXPECT_TRUE(reader->status().secureSession);

    // Somebody else selected the applet since: the check says so.
    reader->selectAnotherApplet();
    ASSERT_EQ(nrvSelectAid(*ctx), VXR_OK);
    Sw sw = Sw::None;
    ASSERT_EQ(nrv_checkAppletEx(*ctx, sw, false), VXR_OK);
    EXPECT_EQ(sw, Sw::ResetOrReselected);
    ASSERT_EQ(nrv_checkAppletEx(*ctx, sw, false), VXR_OK);
    EXPECT_EQ(sw, Sw::Ok);
}

TEST_F(SecureLink, TakesTheAppletsParametersOnlyWhole) {
    ASSERT_NO_FATAL_FAILURE(connect(sim::Variant::plus()));
    reader->inject({.kind = sim::Fault::Kind::AlteredPlainAnswer, .ins = 0xCA, .alter = [](Bytes& bytes) {
                        bytes = hex("DF 0A 05 01 05 02 02 40 90 00");
                    }});
    AppletParams params;
    EXPECT_EQ(nrv_getAppletSpecificParams(*ctx, params), VXR_BAD_DATA);
    ASSERT_EQ(nrv_getAppletSpecificParams(*ctx, params), VXR_OK);
    EXPECT_EQ(params.max_RSA_ECC, 0x40);
}

// A provider that will not take a session key is an assertion, which returns in a logon process. The command is
// then not sent, and the counter stays where the card's is: the next command needs no new session.
TEST_F(SecureLink, AKeyTheProviderRefusesKeepsTheSessionInStep) {
    if (!runningAs("winlogon.exe")) return;
    const ExportPatch noDump("dbghelp.dll", "MiniDumpWriteDump", +[] { return TRUE; });
    ASSERT_NO_FATAL_FAILURE(connect(fullSm(256, {4, 5, 0, 1})));
    ASSERT_EQ(nrv_openSM(*ctx), VXR_OK);
    ASSERT_TRUE(cng.usable);
    reader->clearHistory();

    const auto importKey = std::exchange(cng.importKey, [](auto...) { return static_cast<NTSTATUS>(0xC0000001); });
    EXPECT_NE(getVersion(), VXR_OK);
    cng.importKey = importKey;
    EXPECT_TRUE(reader->commands().empty());

    ASSERT_EQ(getVersion(), VXR_OK);
    EXPECT_EQ(toHex(answer.answer()).substr(0, 5), "DF 30");
    EXPECT_EQ(count(kInsGeneralAuthenticate), 0U);
    EXPECT_EQ(reader->commands().size(), 1U);
}

class TracedSecureLink : public SecureLink {};

TEST_F(TracedSecureLink, TracesWhatItProtectsOnlyAsSecrets) {
    if (!runningTraced()) return;
    ASSERT_NO_FATAL_FAILURE(connect(sim::Variant::plusSm()));
    const Bytes pin = ascii(sim::kUserPin);
    Apdu verify = nrvCommand(*ctx, Ins::VerifyOdd, 0x00, 0x81);
    ASSERT_EQ(nrvApduSend(*ctx, Sm::Required | Sm::Case3, verify.add(pin)), VXR_OK);
    EXPECT_TRUE(reader->commands().back().secure);
    EXPECT_TRUE(neverTracedInClear(pin));
    EXPECT_TRUE(tracedAsSecret(pin));

    // The answers' plaintext too.
    Apdu challenge = nrvCommand(*ctx, Ins::GetChallenge, 0, 0, kChallengeSize);
    challenge.cla |= kClaProprietary;
    ASSERT_EQ(nrvApduSend(*ctx, Sm::Required | Sm::Case2, challenge), VXR_OK);
    EXPECT_TRUE(neverTracedInClear(toBytes(challenge.answer())));
    EXPECT_TRUE(tracedAsSecret(toBytes(challenge.answer())));
}

}  // namespace
