// The engine fixture of the .NET card's tests: a context bound by hand to a new card of the kind that the parameter
// names, configured as the binding leaves it, with its history cleared.
#pragma once

#include "support/engine_test.h"

class NetCard : public EachCard<EngineTest> {
protected:
    NetCard();

    bool isVersion7() const { return std::string_view(GetParam()) == "net"; }

    // The commands that the card has seen since the history was cleared, by their method.
    std::vector<uint16_t> methodsCalled() const;

    // With a new card's PIN of the user, or its administrator's key.
    VxResult logInUser();
    VxResult logInAdmin();

    // The caches' last transaction ends, which writes the public cache to its file, where nothing guarded may be.
    void TearDown() override;
};
