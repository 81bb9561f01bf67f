// A CC card whose PINs are linked, driven as Windows drives it: the holder types one PIN, and the driver keeps both
// ends of each link in step, also when a change is cut short at any command.
#include <gmock/gmock.h>

#include "Norvane/pin/link_values.h"
#include "card/pin_requests.h"
#include "support/card_test.h"
#include "support/interruptions.h"
#include "support/trace_reader.h"

namespace {

const Bytes kFactoryKey = sim::initialPin(sim::kAdministrator);
const Bytes kLinkedPin = ascii(sim::kUserPin);
const Bytes kNewPin = ascii("Qu1llonPin");  // the token's quality rules ask for three kinds of character
const Bytes kAdminPin = ascii("Quillon-Admin-1");
const Bytes kWrongPin = ascii("11112222");

// The pin-link file as an issuer writes it: the administrator's link still derives the factory's values, and the
// signature PIN is the user's.
Bytes issuedLinkFile() {
    Bytes file = {1, 1};
    const auto record = [&](uint8_t derivation, uint8_t source, uint8_t target) {
        const Bytes fields = {derivation, derivation, 1, source, target};
        file.insert(file.end(), fields.begin(), fields.end());
        file.resize(file.size() + 38);  // reserved bytes, iteration count and salt
    };
    record(1, 0x02, 0x08);  // administrator to PUK, both by default
    record(2, 0x04, 0x01);  // signature PIN to user PIN, both as typed
    file.resize(2 + 8 * 43);
    return file;
}

sim::CardImage issuedLinkedCard() {
    sim::CardImage card = sim::personalise(sim::Variant::cc());
    // Everyone reads it and the user writes it, as the container map.
    card.files[sim::ef::kPinLinks] = {issuedLinkFile(), card.files.at(sim::ef::kContainerMap).rules};
    card.pins.at(sim::kSignatureRole).value = kLinkedPin;
    return card;
}

// The state of each record by its target role, as the file on the card says.
std::map<uint8_t, uint8_t> linkStates(const sim::CardImage& card) {
    std::map<uint8_t, uint8_t> states;
    const Bytes& file = card.files.at(sim::ef::kPinLinks).content;
    for (size_t at = 2; at + 43 <= file.size(); at += 43) {
        if (file[at] != 0) states[file[at + 4]] = file[at + 2];
    }
    return states;
}

const std::map<uint8_t, uint8_t> kBothCurrent = {{0x01, 1}, {0x08, 1}};

class LinkedPins : public CardTest {
protected:
    void SetUp() override { bind(issuedLinkedCard()); }

    Bytes held(sim::Role role) const { return reader->card().pins.at(role).value; }
    std::set<sim::Role> verified() const { return reader->status().verified; }

    // The administrator's PIN through the call that Windows' version 4 makes for it.
    Code changeAdminPin(const Bytes& current, const Bytes& replacement) {
        std::wstring user = L"admin";
        Bytes from = current;
        Bytes to = replacement;
        DWORD attempts = 0;
        return provider->call(&CARD_DATA::pfnCardChangeAuthenticator, user.data(), from.data(), sizeOf(from), to.data(),
                              sizeOf(to), 0, CARD_AUTHENTICATE_PIN_PIN, &attempts);
    }

    Code changeUserPin(const Bytes& current, const Bytes& replacement) {
        return changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, current, ROLE_USER, replacement)
            .code;
    }

    Code unblockUserPin(const Bytes& adminKey, const Bytes& replacement) {
        const Bytes response = provider->challengeResponse(adminKey).value();
        return changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, response, ROLE_USER, replacement)
            .code;
    }

    // The administrator's link made anew from the holder's own PIN.
    void linkAdministrator() {
        ASSERT_EQ(changeAdminPin(kFactoryKey, kAdminPin), kOk);
        ASSERT_EQ(provider->logout(), kOk);
    }

    static DWORD sizeOf(const Bytes& bytes) { return static_cast<DWORD>(bytes.size()); }
};

TEST_F(LinkedPins, OneTypedPinLogsInAndChangesBothEndsOfEachLink) {
    // The user's PIN logs the signature PIN in with it.
    ASSERT_EQ(provider->login(ROLE_USER, kLinkedPin).code, kOk);
    EXPECT_THAT(verified(), testing::IsSupersetOf({sim::kUser, sim::kSignatureRole}));
    ASSERT_EQ(provider->logout(), kOk);

    // The administrator's PIN replaces the factory's key, and the PUK follows from the key that it gives.
    linkAdministrator();
    const Bytes adminKey = adminKeyOf(kAdminPin);
    EXPECT_EQ(held(sim::kAdministrator), adminKey);
    EXPECT_EQ(held(sim::kPukRole), pukOf(adminKey));
    EXPECT_EQ(linkStates(reader->card()), kBothCurrent);
    EXPECT_EQ(provider->login(ROLE_ADMIN, kFactoryKey).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(provider->login(ROLE_ADMIN, adminKey).code, kOk);
    ASSERT_EQ(provider->logout(), kOk);

    // One change gives both ends of the user's link the new PIN.
    ASSERT_EQ(changeUserPin(kLinkedPin, kNewPin), kOk);
    EXPECT_EQ(held(sim::kUser), kNewPin);
    EXPECT_EQ(held(sim::kSignatureRole), kNewPin);
    EXPECT_EQ(linkStates(reader->card()), kBothCurrent);
    ASSERT_EQ(provider->logout(), kOk);
    EXPECT_EQ(provider->login(ROLE_USER, kLinkedPin).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(provider->login(ROLE_USER, kNewPin).code, kOk);
    EXPECT_THAT(verified(), testing::IsSupersetOf({sim::kUser, sim::kSignatureRole}));
}

// A wrong PIN costs both ends a try, so that neither can be guessed through the other.
TEST_F(LinkedPins, AWrongPinCostsBothEndsATry) {
    EXPECT_EQ(provider->login(ROLE_USER, kWrongPin).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 4);
    EXPECT_EQ(reader->card().pins.at(sim::kSignatureRole).triesLeft, 4);
    EXPECT_TRUE(verified().empty());
}

// The response alone cannot unblock the signature PIN beside the user's: unblocking the user's only would break the
// link, so the call is refused before the card is changed.
TEST_F(LinkedPins, TheAdministratorsResponseAloneUnblocksNothing) {
    linkAdministrator();
    for (int i = 0; i < 5; ++i) (void)provider->login(ROLE_USER, kWrongPin);
    ASSERT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 0);
    const sim::CardImage before = reader->card();
    EXPECT_EQ(unblockUserPin(adminKeyOf(kAdminPin), kNewPin), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

using TracedLinkedPins = LinkedPins;

TEST_F(TracedLinkedPins, NeitherThePinsNorWhatTheyDeriveAreTracedInClear) {
    if (!runningTraced()) return;
    ASSERT_EQ(provider->login(ROLE_USER, kLinkedPin).code, kOk);
    linkAdministrator();
    ASSERT_EQ(changeUserPin(kLinkedPin, kNewPin), kOk);
    const Bytes adminKey = adminKeyOf(kAdminPin);
    for (const Bytes& secret :
         {kFactoryKey, ascii(sim::kPuk), kLinkedPin, kNewPin, kAdminPin, adminKey, pukOf(adminKey)}) {
        EXPECT_TRUE(neverTracedInClear(secret)) << toHex(secret);
    }
}

// Each exchange of a change in turn is lost, before the card ran its command or after. The changes take fewer exchanges
// than the ranges have.
class InterruptedLink : public LinkedPins, public testing::WithParamInterface<Interruption> {
protected:
    void interruptNext() {
        reader->inject({.kind = sim::Fault::Kind::TransportError,
                        .nth = GetParam().nth,
                        .afterExecution = GetParam().afterExecution});
    }

    // Whatever the change did, the card holds one of the two values of each end, never a third.
    void expectOneOf(sim::Role role, const Bytes& before, const Bytes& after) const {
        EXPECT_THAT(held(role), testing::AnyOf(before, after)) << "role " << int(role);
    }
};

using InterruptedAdminLink = InterruptedLink;
using InterruptedUserLink = InterruptedLink;

TEST_P(InterruptedAdminLink, EndsLinkedOrStopsBeforeItGuesses) {
    interruptNext();
    const Code changed = changeAdminPin(kFactoryKey, kAdminPin);
    if (reader->pendingFaults() > 0) GTEST_SKIP() << "the change took fewer exchanges";
    reader->clearFaults();
    (void)provider->logout();
    const Bytes adminKey = adminKeyOf(kAdminPin);
    expectOneOf(sim::kAdministrator, kFactoryKey, adminKey);
    expectOneOf(sim::kPukRole, ascii(sim::kPuk), pukOf(adminKey));

    if (linkStates(reader->card()).at(0x08) != 1) {
        // Only the repair, which is given both PINs, can tell how far the change got. Until then the card refuses
        // every operation, and changes nothing.
        EXPECT_NE(changed, kOk);
        const sim::CardImage before = reader->card();
        EXPECT_EQ(changeAdminPin(kFactoryKey, kAdminPin), SCARD_F_INTERNAL_ERROR);
        EXPECT_EQ(provider->login(ROLE_USER, kLinkedPin).code, SCARD_F_INTERNAL_ERROR);
        EXPECT_EQ(sim::differences(before, reader->card()), "");
        return;
    }
    if (held(sim::kAdministrator) == kFactoryKey) {
        // The change never reached the card: it is simply made again.
        EXPECT_NE(changed, kOk);
        ASSERT_EQ(changeAdminPin(kFactoryKey, kAdminPin), kOk);
        (void)provider->logout();
    }
    EXPECT_EQ(held(sim::kAdministrator), adminKey);
    EXPECT_EQ(held(sim::kPukRole), pukOf(adminKey));
    EXPECT_EQ(linkStates(reader->card()), kBothCurrent);
    EXPECT_EQ(provider->login(ROLE_ADMIN, adminKey).code, kOk);
}

TEST_P(InterruptedUserLink, TheHolderFinishesItByMakingItAgain) {
    linkAdministrator();
    interruptNext();
    const Code changed = changeUserPin(kLinkedPin, kNewPin);
    if (reader->pendingFaults() > 0) GTEST_SKIP() << "the change took fewer exchanges";
    reader->clearFaults();
    (void)provider->logout();
    expectOneOf(sim::kUser, kLinkedPin, kNewPin);
    expectOneOf(sim::kSignatureRole, kLinkedPin, kNewPin);
    // The holder cannot know how far it got, and tries the new PIN before changing again.
    if (changed != kOk && provider->login(ROLE_USER, kNewPin).code != kOk) {
        (void)provider->logout();
        ASSERT_EQ(changeUserPin(kLinkedPin, kNewPin), kOk);
    }
    EXPECT_EQ(held(sim::kUser), kNewPin);
    EXPECT_EQ(held(sim::kSignatureRole), kNewPin);
    EXPECT_EQ(linkStates(reader->card()), kBothCurrent);
    (void)provider->logout();
    EXPECT_EQ(provider->login(ROLE_USER, kNewPin).code, kOk);
    EXPECT_THAT(verified(), testing::IsSupersetOf({sim::kUser, sim::kSignatureRole}));
}

INSTANTIATE_TEST_SUITE_P(AtExchange, InterruptedAdminLink, testing::ValuesIn(eachCommandUpTo(80)), interruptionName);
INSTANTIATE_TEST_SUITE_P(AtExchange, InterruptedUserLink, testing::ValuesIn(eachCommandUpTo(46)), interruptionName);

}  // namespace
