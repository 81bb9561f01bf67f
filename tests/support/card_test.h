// The fixture of tests that drive a simulated card through the DLL's export, as Windows drives it: CardTest plugs in a
// reader, acquires a context with the DLL that the build made, and checks at the end that nothing leaked and that the
// card's records agree. A test of what a caller of the driver sees uses it, on one card or, with EachCard, on several;
// a test that reaches into the engine itself uses EngineTest (engine_test.h), which is built on it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "support/provider.h"

class CardTest : public testing::Test {
protected:
    // Plugs in a reader with this card, in place of any earlier one, and acquires a context on it. A failure throws.
    void bind(const sim::CardImage& card, const sim::ReaderOptions& options = {});
    void bind(const sim::Variant& variant = sim::Variant::plus(), const sim::ReaderOptions& options = {});

    // One more acquired context on the same reader.
    std::unique_ptr<Provider> anotherContext();

    // How many commands the card has seen since the history was cleared: all of them, or those with this instruction.
    size_t commandCount(std::optional<uint8_t> ins = {}) const;
    // The commands of one instruction that the card has seen since the history was cleared.
    std::vector<sim::Command> commandsOf(uint8_t ins) const;

    // Fails a test that leaks the caller's memory or leaves the card's records at odds with each other, and shows what
    // the card saw when a test has failed.
    void TearDown() override;

    virtual PFN_CARD_ACQUIRE_CONTEXT driver() { return loadedDriver(); }

    std::unique_ptr<sim::Reader> reader;
    std::unique_ptr<Provider> provider;
    bool cardMayBeDamaged = false;  // for a test that damages it on purpose
};

// The same test on several cards:
//
//     using Files = EachCard<>;
//     INSTANTIATE_TEST_SUITE_P(, Files, testing::Values("plus", "cc", "net"), cardTestName);
template <typename Fixture = CardTest>
class EachCard : public Fixture, public testing::WithParamInterface<const char*> {
protected:
    static sim::Variant variant() { return sim::Variant::named(GetParam()); }
};

std::string cardTestName(const testing::TestParamInfo<const char*>& info);

// A setting of the machine.
void setSetting(const std::string& name, DWORD value, const std::string& section = "General");
void setSetting(const std::string& name, const std::string& value, const std::string& section = "General");
