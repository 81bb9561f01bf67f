#include <gmock/gmock.h>

#include <cstdlib>

#include "card/fault_scenario.h"
#include "support/card_test.h"

namespace {

class FaultScenarioRun : public testing::TestWithParam<const char*> {};

// Undisturbed, every step succeeds and the card works afterwards.
TEST_P(FaultScenarioRun, EveryStepSucceedsOnACardThatBehaves) {
    const auto reader = sim::plugReader(FaultScenario::newCard(GetParam()));
    FaultScenario scenario(*reader);
    scenario.run();
    EXPECT_TRUE(scenario.succeeded());
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, FaultScenario::kNewPin);
    scenario.expectCardStillWorks();
}

INSTANTIATE_TEST_SUITE_P(, FaultScenarioRun, testing::ValuesIn(kSweptCards), cardTestName);

using Kind = sim::Fault::Kind;

// The instructions that the predicates below watch for.
constexpr uint8_t kGenerateKeyPair = 0x46;
constexpr uint8_t kUpdateBinary = 0xD6;

// How a command goes wrong. A lost answer is one whose card did the work.
enum class Mishap : uint8_t {
    RemovedBefore,
    RemovedAfter,
    ResetBefore,
    ResetAfter,
    TransportError,
    AnswerLost,
    CutShort,
    Altered,
    AlteredInside,  // the card's own data and status word, wrapped as they should be
};

struct MishapCase {
    Mishap mishap;
    const char* name;
};

constexpr MishapCase kMishaps[] = {
    {Mishap::RemovedBefore, "RemovedBefore"},
    {Mishap::RemovedAfter, "RemovedAfter"},
    {Mishap::ResetBefore, "ResetBefore"},
    {Mishap::ResetAfter, "ResetAfter"},
    {Mishap::TransportError, "TransportError"},
    {Mishap::AnswerLost, "AnswerLost"},
    {Mishap::CutShort, "CutShort"},
    {Mishap::Altered, "Altered"},
    {Mishap::AlteredInside, "AlteredInside"},
};

// One byte changes, at a place that moves with the command, so that a sweep meets data and status words alike.
std::function<void(Bytes&)> flipByte(size_t nth) {
    return [nth](Bytes& answer) {
        if (!answer.empty()) answer[nth % answer.size()] ^= 0x5A;
    };
}

sim::Fault faultAt(Mishap mishap, size_t nth) {
    switch (mishap) {
        case Mishap::RemovedBefore: return {.kind = Kind::Removal, .nth = nth};
        case Mishap::RemovedAfter: return {.kind = Kind::Removal, .nth = nth, .afterExecution = true};
        case Mishap::ResetBefore: return {.kind = Kind::Reset, .nth = nth};
        case Mishap::ResetAfter: return {.kind = Kind::Reset, .nth = nth, .afterExecution = true};
        case Mishap::TransportError: return {.kind = Kind::TransportError, .nth = nth};
        case Mishap::AnswerLost: return {.kind = Kind::TransportError, .nth = nth, .afterExecution = true};
        case Mishap::CutShort:
            return {.kind = Kind::AlteredAnswer, .nth = nth, .alter = [](Bytes& answer) {
                        answer.resize(answer.size() / 2);
                    }};
        case Mishap::Altered: return {.kind = Kind::AlteredAnswer, .nth = nth, .alter = flipByte(nth)};
        case Mishap::AlteredInside: return {.kind = Kind::AlteredPlainAnswer, .nth = nth, .alter = flipByte(nth)};
    }
    return {};
}

// The exchanges that a test run disturbs: every ninth, each kind of mishap from another start, so that together they
// cover more. QUILLON_FAULT_STRIDE=1 takes every one, and QUILLON_FAULT_AT=N starts at N.
SweepPoints sweepOf(Mishap mishap) {
    const size_t stride = std::max<size_t>(sweepSetting("QUILLON_FAULT_STRIDE", 9), 1);
    const SweepPoints points = sweepPoints(stride, static_cast<size_t>(mishap));
    return {std::max<size_t>(sweepSetting("QUILLON_FAULT_AT", points.first), 1), points.step};
}

// The system makes a handle or two for itself when the first error comes along.
constexpr size_t kSystemsOwnHandles = 2;

class FaultSweep : public testing::TestWithParam<std::tuple<const char*, MishapCase>> {
protected:
    static std::string card() { return std::get<0>(GetParam()); }
    static Mishap mishap() { return std::get<1>(GetParam()).mishap; }
};

TEST_P(FaultSweep, NoCommandThatGoesWrongBreaksTheCardOrTheCaller) {
    (void)driverHeapBlocks();
    // One reader, in which each run finds a new card, as if the holder had changed cards.
    const auto reader = sim::plugReader(FaultScenario::newCard(card()));
    size_t commands = 0;
    {
        FaultScenario scenario(*reader);
        scenario.run();
        ASSERT_TRUE(scenario.succeeded());
        commands = scenario.exchanges();
        scenario.expectCardStillWorks();
    }
    const size_t heapBlocks = driverHeapBlocks();
    std::optional<size_t> handles;

    // Each exchange is tried, also after one has gone wrong, so that the count tells how far a fault reaches; the first
    // that goes wrong is shown in full.
    const SweepPoints sweep = sweepOf(mishap());
    size_t swept = 0;
    size_t failed = 0;
    for (size_t nth = sweep.first; nth <= commands; nth += sweep.step) {
        const std::string where = "at exchange " + std::to_string(nth);
        SCOPED_TRACE(where);
        noteSweepPoint(where);
        const size_t failuresBefore = failuresSoFar();
        reader->insert(FaultScenario::newCard(card()));
        FaultScenario scenario(*reader);
        scenario.answersMayBeAltered = mishap() == Mishap::Altered || mishap() == Mishap::AlteredInside;
        reader->inject(faultAt(mishap(), nth));
        scenario.run();
        scenario.expectCardStillWorks();
        ++swept;
        if (!handles) handles = processHandles() + kSystemsOwnHandles;
        if (failuresSoFar() == failuresBefore) continue;
        if (failed++ == 0) {
            showSteps(scenario);
            std::cout << "The card saw:\n" << sim::describe(reader->commands());
        }
    }
    reportSwept(swept, "exchanges", failed);
    EXPECT_LE(driverHeapBlocks(), heapBlocks) << "the driver keeps heap blocks that it no longer needs";
    if (handles) EXPECT_LE(processHandles(), *handles) << "handles pile up";
}

std::string sweepName(const testing::TestParamInfo<std::tuple<const char*, MishapCase>>& info) {
    std::string name = std::get<0>(info.param);
    std::ranges::replace(name, '-', '_');
    return name + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(, FaultSweep, testing::Combine(testing::ValuesIn(kSweptCards), testing::ValuesIn(kMishaps)),
                         sweepName);

}  // namespace

// What the sweeps found, each at the exchange that shows it.

// On a card that speaks T=0, the answer to the question whether the user's PIN is the card's global one: the GET
// RESPONSE that follows the question.
std::function<bool(const sim::Exchange&)> answerAboutTheUserPinObject() {
    auto asked = std::make_shared<bool>(false);
    return [asked](const sim::Exchange& exchange) {
        const Bytes object = hex("A0 03 83 01 81");
        const Bytes& command = exchange.command;
        if (command.size() > 4 && command[1] == 0xC0) return std::exchange(*asked, false);
        *asked = command.size() > 4 && command[1] == 0xCB && !std::ranges::search(command, object).empty();
        return false;
    };
}

// An answer cut short on the way ends in two bytes of its data, which no card says as a status word. Cut inside the
// object of the user's PIN, which tells whether that PIN is the card's global one, it must not send every later login
// of the user to the global PIN for as long as the card stays in.
TEST(FaultFound, AnAnswerCutShortIsNoWordOfTheCardAboutTheGlobalPin) {
    const auto reader = sim::plugReader(FaultScenario::newCard("cc"));
    FaultScenario scenario(*reader);
    reader->inject({.kind = Kind::AlteredAnswer, .when = answerAboutTheUserPinObject(), .alter = [](Bytes& answer) {
                        const auto tries = std::ranges::search(answer, hex("DF 21"));
                        answer.erase(tries.begin() + std::min<ptrdiff_t>(3, tries.size()), answer.end());
                    }});
    scenario.run();
    EXPECT_EQ(reader->pendingFaults(), 0U) << "the card was never asked";
    scenario.expectCardStillWorks();
}

// On a card without secure messaging, the write that follows a key generation's write of the container records: the
// container map's.
std::function<bool(const sim::Exchange&)> mapWriteAfterAGeneration() {
    auto writes = std::make_shared<int>(-1);  // since the generation; none before it
    return [writes](const sim::Exchange& exchange) {
        const Bytes& command = exchange.command;
        if (command.size() < 4) return false;
        if (command[1] == kGenerateKeyPair) *writes = 0;
        return command[1] == kUpdateBinary && *writes >= 0 && ++*writes == 2;
    };
}

// A card taken out between a key generation's record of the container and its container map holds a key that the
// map does not list. A new context offers that key, as the card holds it, and the next login writes its record.
TEST(FaultFound, AKeyThatTheMapMissesAfterACutGenerationIsOffered) {
    const auto reader = sim::plugReader(FaultScenario::newCard("plus"));
    FaultScenario scenario(*reader);
    reader->inject({.kind = Kind::Removal, .when = mapWriteAfterAGeneration()});
    scenario.run();
    EXPECT_EQ(reader->pendingFaults(), 0U) << "the map was never written";
    ASSERT_NE(reader->card().containerKey(FaultScenario::kEnrolled, sim::KeySpec::RsaExchange), nullptr);
    scenario.expectCardStillWorks();
    const Bytes map = reader->card().file("mscp", "cmapfile").value_or(Bytes{});
    const size_t flags =
        FaultScenario::kEnrolled * sizeof(CONTAINER_MAP_RECORD) + offsetof(CONTAINER_MAP_RECORD, bFlags);
    ASSERT_GT(map.size(), flags);
    EXPECT_TRUE(map[flags] & CONTAINER_MAP_VALID_CONTAINER) << "the card's map still misses the key";
}

// On a card with a static profile, the command that follows a key generation's write of the container records: the
// first that binds the new key to its container in the static key table.
std::function<bool(const sim::Exchange&)> firstCommandAfterTheContainerRecord() {
    enum class Seen : uint8_t { Nothing, Generation, Record };
    auto seen = std::make_shared<Seen>(Seen::Nothing);
    return [seen](const sim::Exchange& exchange) {
        const Bytes& command = exchange.command;
        if (command.size() < 4) return false;
        if (*seen == Seen::Record && command[1] != kUpdateBinary) return true;
        if (command[1] == kGenerateKeyPair) *seen = Seen::Generation;
        if (command[1] == kUpdateBinary && *seen == Seen::Generation) *seen = Seen::Record;
        return false;
    };
}

// A card taken out between a key generation's record of the container and the static key table's binding of the key
// holds a container in use whose key no command can reach. A new context must not offer it, and the holder can enrol
// into that container again.
TEST(FaultFound, AContainerWhoseKeyACutGenerationLeftUnboundIsNotOffered) {
    const auto reader = sim::plugReader(FaultScenario::newCard("cc"));
    FaultScenario scenario(*reader);
    reader->inject({.kind = Kind::Removal, .when = firstCommandAfterTheContainerRecord()});
    scenario.run();
    EXPECT_EQ(reader->pendingFaults(), 0U) << "no key was generated";
    ASSERT_EQ(reader->card().containerKey(FaultScenario::kEnrolled, sim::KeySpec::RsaExchange), nullptr)
        << "the key was bound before the cut";
    scenario.expectCardStillWorks();

    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    ASSERT_EQ(provider.login(ROLE_USER, reader->card().pins.at(sim::kUser).value).code, kOk);
    ASSERT_EQ(provider.generateKey(FaultScenario::kEnrolled, AT_KEYEXCHANGE, 2048), kOk);
    EXPECT_NE(reader->card().containerKey(FaultScenario::kEnrolled, sim::KeySpec::RsaExchange), nullptr);
}

// A card taken out between two calls leaves the next one to bind the card anew, which cannot work without it. Each call
// must then end with the card's absence rather than go on without a card model.
TEST(FaultFound, ACallAfterTheCardWasTakenOutEndsWithItsAbsence) {
    for (const char* kind : {"net", "plus"}) {
        SCOPED_TRACE(kind);
        const auto reader = sim::plugReader(FaultScenario::newCard(kind));
        Provider provider(*reader);
        ASSERT_EQ(provider.acquire(), kOk);
        ASSERT_EQ(provider.login(ROLE_USER, ascii(sim::kUserPin)).code, kOk);
        (void)reader->remove();
        Sleep(1100);  // longer than the driver goes on trusting the reader state that it last asked for
        EXPECT_EQ(boundedCall("log out", [&] { return provider.logout(); }), Code{SCARD_W_REMOVED_CARD});
        EXPECT_EQ(boundedCall("read the map", [&] { return provider.readFile("mscp", "cmapfile").code; }),
                  Code{SCARD_W_REMOVED_CARD});
    }
}
