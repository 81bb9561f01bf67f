// What Windows does with a card from enrolment to a PIN change, as one run that a test may disturb anywhere: with a
// card removed, reset or answering wrongly at some command, or with an allocation that fails. The run notes what each
// step gave and checks, as the test's expectations, that every step that reported success did its work on the card.
//
//     auto reader = sim::plugReader(FaultScenario::newCard("plus-sm"));
//     FaultScenario scenario(*reader);
//     reader->inject({.kind = sim::Fault::Kind::Reset, .nth = 12});
//     scenario.run();
//     scenario.expectCardStillWorks();
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/provider.h"

class FaultScenario : Pinned {
public:
    // The containers: the run enrols one, and never touches the other, whose key was made with the card.
    static constexpr BYTE kEnrolled = 1;
    static constexpr BYTE kUntouched = 0;
    static const Bytes kNewPin;

    // A new card of this kind ("plus-sm", "net", ...) with the untouched key and its record in the container map; a
    // "cc" card comes with its PINs linked.
    static sim::CardImage newCard(const std::string& kind);

    explicit FaultScenario(sim::Reader& reader, PFN_CARD_ACQUIRE_CONTEXT driver = loadedDriver());
    ~FaultScenario();

    // Acquires a context and runs the steps in it, each inside a transaction and bounded in time. A step after a
    // failure runs too, unless it needs what the failed one should have given; a failed acquisition ends the run.
    void run();

    struct Step {
        std::string name;
        std::optional<Code> code;  // none: not run
    };
    const std::vector<Step>& steps() const { return steps_; }
    bool succeeded() const;

    // Releases the run's context; puts back a card that was taken out; then a new context must read the card as it is,
    // and, once a holder of linked PINs has made a failed change again, the untouched key must still sign. The caller's
    // memory must all be back.
    void expectCardStillWorks();

    // How many exchanges the reader has seen since the scenario began.
    size_t exchanges() const;

    // Set when the card's answers may be altered: what a read gives is then what the card was made to say, and only
    // the card itself shows whether work was done. What the driver learnt from such an answer may hold while the card
    // stays in, so the card is taken out and put back before the new context.
    bool answersMayBeAltered = false;

private:
    class Run;

    bool stepSucceeded(const std::string& name) const;

    sim::Reader& reader_;
    PFN_CARD_ACQUIRE_CONTEXT driver_;
    std::unique_ptr<Provider> provider_;
    std::vector<Step> steps_;
};

// The card kinds whose road through the driver differs, each swept whole: "cc" is issued with its PINs linked.
inline constexpr const char* kSweptCards[] = {"plus", "plus-sm", "cc", "virtual", "net"};

// A whole number from the environment, or `otherwise` when it is unset or not one.
size_t sweepSetting(const char* name, size_t otherwise);

// The points of failure that a sweep takes: the first, and every `step`-th after it. A full sweep steps by one; a
// strided one starts where QUILLON_SWEEP_OFFSET says, so that runs with other offsets cover the points it skips.
struct SweepPoints {
    size_t first;
    size_t step;
};
// Every `stride`-th point, from one that `shift` moves, and of those the `lane`-th of every `lanes`: the lanes of one
// stride together take each of its points once.
SweepPoints sweepPoints(size_t stride, size_t shift, size_t lane = 0, size_t lanes = 1);

// The line that tells how many points of failure a test took and how many of them failed:
//     [  SWEPT   ] 412 exchanges, 0 failed
void reportSwept(size_t points, const char* what, size_t failed);

// Runs a card call under the watchdog of the scenario's steps, which ends the program when the call does not come back.
Code boundedCall(const std::string& what, const std::function<Code()>& call);

// Names the point of failure that a sweep has reached, for the message of a card call that does not come back.
void noteSweepPoint(const std::string& where);

// The failures that the running test has met so far, so that a sweep can tell which of its points went wrong.
size_t failuresSoFar();

// Each step's name and what it gave, one to a line.
void showSteps(const FaultScenario& scenario);

// The heap blocks that the DLL under test holds, counted from its own calls to the heap; and the process's handles.
// Both grow when the first call of a kind sets something up, so compare them after a first round.
size_t driverHeapBlocks();
size_t processHandles();
