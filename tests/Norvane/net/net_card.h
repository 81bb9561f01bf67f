// The engine's context on a simulated .NET card, reached through a PC/SC connection of its own, with both caches open.
#pragma once

#include "Norvane/context.h"
#include "sim/connection.h"
#include "support/attach.h"
#include "support/bytes.h"

class NetCard : public AttachedTest, public testing::WithParamInterface<const char*> {
protected:
    NetCard();
    ~NetCard() override;

    bool isVersion7() const { return std::string_view(GetParam()) == "net"; }

    // The commands that the card has seen since the history was cleared, by their method.
    std::vector<uint16_t> methodsCalled() const;

    // With a new card's PIN of the user, or its administrator's key.
    VxResult logInUser();
    VxResult logInAdmin();

    std::unique_ptr<sim::Reader> reader;
    sim::Connection card;
    NrvContext ctx;
};
