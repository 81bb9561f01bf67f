/*
 * Exercises token-level login and the queries about login state on simulated cards. An
 * administrator login goes from respond(), which fetches a challenge and enciphers it with the
 * key, straight to nrv_loginSoKey, because the card accepts the response only as the next command.
 * Other tests ask which roles a new key needs and what becomes of role 3 when the administrator
 * logs in and out. SingleLogonState covers the case where the user's PIN is kept by the companion
 * service, so that asking for the state can itself log in.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "Norvane/card/profile.h"
#include "Norvane/pin/challenge.h"
#include "Norvane/pin/login_query.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/token_login.h"
#include "PROPERTY/settings.h"
#include "support/pin_context.h"
#include "support/service.h"

namespace {

const Bytes kAdminKey = countingBytes(24, 1);

// The administrator's answer, worked out apart from the driver.
Bytes encipher(const Bytes& key, ByteView challenge) {
    Bytes response(8);
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex(cipher, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
    // Without padding, the single update below gives the complete 8-byte block and no final call
    // is needed.
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    EVP_EncryptUpdate(cipher, response.data(), &length, challenge.data(), static_cast<int>(challenge.size()));
    EVP_CIPHER_CTX_free(cipher);
    return response;
}

class TokenLogin : public PinContextTest {
protected:
    // As the call that hands out the challenge leaves the card: checked, and its files cached.
    Bytes respond(const Bytes& key = kAdminKey) {
        // This has to come before the challenge: a card command sent between challenge and
        // response would use the challenge up.
        EXPECT_EQ(nrv_checkValidFormatInternal(*ctx), VXR_OK);
        Challenge challenge = {};
        EXPECT_EQ(nrv_getChallenge(*ctx, challenge), VXR_OK);
        return encipher(key, challenge);
    }
};

TEST_F(TokenLogin, TheAdministratorAnswersTheChallengeOnce) {
    bind(sim::Variant::plus());
    const Bytes response = respond();
    EXPECT_EQ(nrv_loginSoKey(*ctx, response), VXR_OK);
    EXPECT_TRUE(ctx->login.adminLoggedIn);

    // A challenge holds for the very next command.
    EXPECT_EQ(nrv_Logout(*ctx, CKU_SO), VXR_OK);
    // The key was right, but the logout and the first login lie between this response and its
    // challenge.
    EXPECT_EQ(nrv_loginSoKey(*ctx, response), CKR_PIN_INCORRECT);
    EXPECT_FALSE(ctx->login.adminLoggedIn);
    // Here the challenge is fresh and the key is wrong; the next line has both right, which shows
    // that the refusals did not block the administrator.
    EXPECT_EQ(nrv_loginSoKey(*ctx, respond(countingBytes(24, 2))), CKR_PIN_INCORRECT);
    EXPECT_EQ(nrv_loginSoKey(*ctx, respond()), VXR_OK);
}

TEST_F(TokenLogin, APukInTheAdministratorsPlaceBlocksTheResponse) {
    sim::Variant variant = sim::Variant::plus();
    variant.sis = sim::Sis::PukUnblocks;
    bind(variant);
    ASSERT_EQ(ctx->facts.sis, SisState::PukUnblocks);
    reader->clearHistory();
    // The response is refused without an EXTERNAL AUTHENTICATE (82) being sent, so the card is not
    // asked to judge it. On such a card the administrator's role resolves to role 4.
    EXPECT_EQ(nrv_loginSoKey(*ctx, Bytes(8, 0x11)), CKR_PIN_INCORRECT);
    EXPECT_EQ(commandCount(0x82), 0U);
    EXPECT_EQ(nrv_effectiveRole(*ctx, NrvRole::Admin), NrvRole::Role4);
}

TEST_F(TokenLogin, ACachedPinIsTheStateItselfWithoutSingleLogon) {
    bind(sim::Variant::plus());
    // The value is cached with the flag false, and the query then reports PinCached from memory
    // without a command to the card.
    ASSERT_EQ(nrv_setRolePinCache(*ctx, NrvRole::User, false, asBytes("24681357")), VXR_OK);
    reader->clearHistory();
    RoleState state = RoleState::LoggedOut;
    EXPECT_EQ(nrv_getLoginStateRole(*ctx, CKU_USER, state), VXR_OK);
    EXPECT_EQ(state, RoleState::PinCached);
    EXPECT_TRUE(reader->commands().empty());
    EXPECT_EQ(nrv_getLoginStateRole(*ctx, 0x80000009, state), CKR_USER_TYPE_INVALID);
}

TEST_F(TokenLogin, TheRolesOfANewKey) {
    bind(sim::Variant::plus());
    PkcsTemplate privateKey;
    PkcsTemplate publicKey;
    ASSERT_EQ(tmplAdd(publicKey, {{CKA_MODULUS_BITS, 2048U}}), VXR_OK);
    LoginUserTypes types;
    EXPECT_EQ(nrv_getOperationLoginRole(*ctx, static_cast<KeyOperation>(64), privateKey, publicKey, types),
              VXR_BAD_STATE);
    ASSERT_EQ(nrv_getOperationLoginRole(*ctx, KeyOperation::Generate, privateKey, publicKey, types), VXR_OK);
    // The private key's template names no role, so the user alone is needed.
    EXPECT_EQ(std::vector<UserType>(types.begin(), types.end()), std::vector<UserType>{CKU_USER});

    ASSERT_EQ(tmplAdd(privateKey, {{VXCKA_PIN_ROLE_ID, VXCKU_ROLE_5}}), VXR_OK);
    ASSERT_EQ(nrv_getOperationLoginRole(*ctx, KeyOperation::Generate, privateKey, publicKey, types), VXR_OK);
    // A role named in the template is added after the user and does not take the user's place.
    EXPECT_EQ(std::vector<UserType>(types.begin(), types.end()), (std::vector<UserType>{CKU_USER, VXCKU_ROLE_5}));
}

// The administrator gives role 3 a PIN that nobody knows, which must fit the card's PIN field: a plus card takes 64
// bytes, the others 16.
TEST_F(TokenLogin, TheAdministratorLeavingLocksRole3UnderItsConfiguration) {
    const struct {
        const char* card;
        size_t pinSize;
    } cases[] = {{"plus", 64}, {"cc", 16}};
    for (const auto& [card, pinSize] : cases) {
        SCOPED_TRACE(card);
        sim::Variant variant = sim::Variant::named(card);
        // The configuration belongs to the simulated card and has to be set before bind(), after
        // which ctx->facts reports it.
        variant.role3Configuration = true;
        bind(variant);
        ASSERT_TRUE(ctx->facts.role3ChallengeResponse);
        // Under this configuration role 3 cannot log in with its own PIN, even the right one.
        EXPECT_EQ(nrv_loginRole(*ctx, VXCKU_ROLE_3, asBytes(sim::kSignaturePin)), CKR_FUNCTION_FAILED);

        ASSERT_EQ(nrv_loginSoKey(*ctx, respond()), VXR_OK);
        // The administrator's login brings role 3 in with it, both in the driver's state and on
        // the card.
        EXPECT_TRUE(ctx->login.of(NrvRole::Role3).loggedIn);
        EXPECT_TRUE(cardHasLoggedIn(NrvRole::Role3));
        // Taken from the simulated card itself, so it shows the PIN that was really stored: as
        // long as the field allows, and made only of characters above the space.
        const Bytes drawn = reader->card().pins.at(sim::kSignatureRole).value;
        EXPECT_EQ(drawn.size(), pinSize);
        EXPECT_TRUE(std::ranges::all_of(drawn, [](uint8_t c) { return c > 0x20; }));

        EXPECT_EQ(nrv_Logout(*ctx, CKU_SO), VXR_OK);
        // Starts as unknown, so the 0 below is a real answer: after the administrator's logout
        // role 3 has no tries left.
        uint32_t tries = kUnknownTries;
        EXPECT_EQ(nrv_getPinRetriesCount(*ctx, NrvRole::Role3, RetryCount::Remaining, tries), VXR_OK);
        EXPECT_EQ(tries, 0U);
    }
}

}  // namespace

namespace {

// The user's PIN as the companion service keeps it for the reader, under single logon.
class SingleLogonState : public PinContextTest {
protected:
    void SetUp() override {
        bind(sim::Variant::plus());
        // The service keeps its PINs by slot name, so this has to match the name used in
        // storePin().
        ASSERT_TRUE(ctx->slot.uniqueName.assign("slot"));
    }

    void storePin(std::string_view pin) {
        TestService::Slot slot;
        slot.pin = ascii(pin);
        service.setSlot("slot", slot);
    }

    // Members are constructed before SetUp() runs, so single logon is already on when the card is
    // bound.
    ScopedSetting on{"SingleLogon", 1};
    NotElevated notElevated;
    TestService service;
};

TEST_F(SingleLogonState, TheKeptPinLogsTheUserIn) {
    storePin(sim::kUserPin);
    RoleState state = RoleState::LoggedOut;
    // This is only a query, but it presents the kept PIN to the card, and the card then counts the
    // user as logged in.
    ASSERT_EQ(nrv_getLoginStateRole(*ctx, CKU_USER, state), VXR_OK);
    EXPECT_EQ(state, RoleState::LoggedIn);
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::User));
}

TEST_F(SingleLogonState, AKeptPinThatTheCardRefusesIsForgotten) {
    storePin("13572468");
    RoleState state = RoleState::LoggedIn;
    ASSERT_EQ(nrv_getLoginStateRole(*ctx, CKU_USER, state), VXR_OK);
    EXPECT_EQ(state, RoleState::LoggedOut);
    // Forgetting the PIN keeps the next query from spending another try on it; this one has cost a
    // single try and left 4.
    EXPECT_EQ(service.slot("slot").pin, Bytes{});
    EXPECT_EQ(triesLeft(NrvRole::User), 4U);
}

}  // namespace
