#include "support/card_test.h"

namespace {

const Bytes kOld = ascii("as the card was made");
const Bytes kNew = ascii("as another one wrote");  // of the same size, which no file record tells apart

// Contexts of one process, each with a cache of its own, and all with the one file of the card.
class SharedCache : public EachCard<> {
protected:
    void SetUp() override {
        sim::CardImage card = sim::personalise(variant());
        card.putFile("mscp", "x", kOld);
        bind(card);
        ASSERT_EQ(provider->login(), kOk);
    }

    Code changePinTheOldWay(Provider& context) {
        std::wstring user = L"user";
        Bytes current = ascii(sim::kUserPin);
        Bytes next = ascii("13572468");
        DWORD attempts = 0;
        return context.call(&CARD_DATA::pfnCardChangeAuthenticator, user.data(), current.data(),
                            static_cast<DWORD>(current.size()), next.data(), static_cast<DWORD>(next.size()), 0,
                            CARD_AUTHENTICATE_PIN_PIN, &attempts);
    }
};

// The second context's leave writes its cache to the file. What it held was read before the first one changed the
// card, and must not come back over the first one's change however soon the calls follow each other.
TEST_P(SharedCache, AWriteBackNeverUndoesAnotherContextsChange) {
    const std::unique_ptr<Provider> other = anotherContext();
    ASSERT_EQ(other->readFile("mscp", "x").value(), kOld);
    ASSERT_EQ(provider->writeFile("mscp", "x", kNew), kOk);
    ASSERT_EQ(changePinTheOldWay(*other), kOk);

    EXPECT_EQ(reader->card().file("mscp", "x"), kNew);
    EXPECT_EQ(provider->readFile("mscp", "x").value(), kNew);
    EXPECT_EQ(anotherContext()->readFile("mscp", "x").value(), kNew);
}

INSTANTIATE_TEST_SUITE_P(, SharedCache, testing::Values("plus", "net"), cardTestName);

}  // namespace
