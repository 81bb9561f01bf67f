#include "Norvane/objects/token_flags.h"

#include "PROPERTY/settings.h"
#include "card_context.h"

namespace {

using TokenFlags = CardContextTest;

bool flagOf(NrvContext& ctx, TokenFlag flag, bool start = false) {
    bool value = start;
    nrv_getTokenFlag(ctx, flag, value);
    return value;
}

// Presents a wrong user PIN past the engine, which costs a try.
void missUserPin(sim::Connection& connection) {
    EXPECT_EQ(connection.send(hex("00 21 00 81 08") + ascii("11111111")).status & 0xFFF0, 0x63C0);
}

TEST_F(TokenFlags, FollowTheCardAndTheUsersTries) {
    bind();
    ASSERT_EQ(configure(), VXR_OK);
    for (const TokenFlag flag :
         {TokenFlag::Rng, TokenFlag::LoginRequired, TokenFlag::TokenInitialized, TokenFlag::UserPinInitialized}) {
        EXPECT_TRUE(flagOf(*ctx, flag)) << valueOf(flag);
    }
    EXPECT_FALSE(flagOf(*ctx, TokenFlag::WriteProtected, true));
    EXPECT_FALSE(flagOf(*ctx, TokenFlag::ProtectedAuthenticationPath, true));
    EXPECT_FALSE(flagOf(*ctx, TokenFlag::UserPinToBeChanged, true));
    EXPECT_TRUE(flagOf(*ctx, static_cast<TokenFlag>(0x800), true));  // unknown: left as it came

    const std::tuple<int, bool, bool, bool> steps[] = {// tries left, count low, final try, locked
                                                       {5, false, false, false},
                                                       {2, true, false, false},
                                                       {1, true, true, false},
                                                       {0, true, false, true}};
    int tries = 5;
    for (const auto& [left, low, final, locked] : steps) {
        for (; tries > left; --tries) missUserPin(*connection);
        EXPECT_EQ(flagOf(*ctx, TokenFlag::UserPinCountLow), low) << left;
        EXPECT_EQ(flagOf(*ctx, TokenFlag::UserPinFinalTry), final) << left;
        EXPECT_EQ(flagOf(*ctx, TokenFlag::UserPinLocked), locked) << left;
    }
    EXPECT_FALSE(flagOf(*ctx, TokenFlag::SoPinLocked, true));

    const ScopedSetting forced("ForceMDReadOnly", 1);
    EXPECT_TRUE(flagOf(*ctx, TokenFlag::WriteProtected));
}

TEST_F(TokenFlags, AUserPinThatMustBeChangedShowsOnAPlusCard) {
    bind(sim::Variant{.userPinMustChange = true});
    ASSERT_EQ(configure(), VXR_OK);
    EXPECT_TRUE(flagOf(*ctx, TokenFlag::UserPinToBeChanged));
}

}  // namespace
