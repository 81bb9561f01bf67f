#include <gtest/gtest.h>

#include "support/engine_test.h"

namespace {

class CardState : public EngineTest {
protected:
    // As a login would leave it: every role logged in, with its PIN kept.
    static VxResult logEveryoneIn(Token& token) {
        token.login.userLoggedIn = true;
        token.login.adminLoggedIn = true;
        for (RoleLogin& role : token.login.roles) {
            role.loggedIn = true;
            VX_TRY(protBufFromData(asBytes(std::string_view("24681357")), role.cachedValue));
        }
        return protBufFromData(asBytes(std::string_view("24681357")), token.login.singleLogonPin);
    }

    static bool knowsAnyLogin(const Token& token) {
        const auto kept = [](const RoleLogin& role) { return role.loggedIn || protBufSize(role.cachedValue) != 0; };
        return token.login.userLoggedIn || token.login.adminLoggedIn || std::ranges::any_of(token.login.roles, kept) ||
               protBufSize(token.login.singleLogonPin) != 0;
    }

    void swapCard() {
        reader->insert(sim::personalise(sim::Variant::plus()));
        provider->connection->reconnect();
        Sleep(1100);  // the reader is asked for its state at most once a second
    }
};

// Whatever was logged in, and whatever PIN was kept, belongs to the card that was taken out.
TEST_F(CardState, AnotherCardFindsNoLoginOfTheLastOne) {
    bind(sim::Variant::plus());
    ASSERT_EQ(inFrame(logEveryoneIn), VXR_OK);
    EXPECT_TRUE(inFrame([](Token& token) { return VxResult{knowsAnyLogin(token)}; }));

    swapCard();
    EXPECT_FALSE(inFrame([](Token& token) { return VxResult{knowsAnyLogin(token)}; }));
}

// The serial number, the marker and the facts of a card that stays in its reader are known, and not asked again.
TEST_F(CardState, AnUnchangedCardHearsNothingFromTheFrame) {
    bind(sim::Variant::plus());
    reader->clearHistory();
    for (int call = 0; call < 3; ++call) EXPECT_EQ(inFrame([](Token&) { return VXR_OK; }), VXR_OK);
    EXPECT_EQ(commandCount(), 0U);
}

}  // namespace
