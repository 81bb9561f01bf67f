// The user's PIN as the companion service keeps it under single logon. The service is another program: what it hands
// back is tried on the card once, and never again once the card has refused it.
#include "support/card_test.h"
#include "support/files.h"
#include "support/service.h"

namespace {

class SingleLogon : public CardTest {
protected:
    void SetUp() override {
        setSetting("SingleLogon", 1);
        bind(sim::Variant::plus());
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        ASSERT_EQ(provider->generateKey(0, AT_SIGNATURE, 2048), kOk);
        ASSERT_EQ(provider->logout(), kOk);
        slotName = slotOfRequests();
        ASSERT_FALSE(slotName.empty());
    }

    // The driver names the reader's slot in each request.
    std::string slotOfRequests() {
        for (const auto& request : service.requests()) {
            if (!request.slotName.empty()) return request.slotName;
        }
        return {};
    }

    void keepPin(const std::string& pin) {
        TestService::Slot slot = service.slot(slotName);
        slot.pin.assign(pin.begin(), pin.end());
        service.setSlot(slotName, slot);
    }

    int triesLeft() const { return reader->card().pins.at(sim::kUser).triesLeft; }

    Code sign() { return provider->sign(0, AT_SIGNATURE, Bytes(32, 0x5A)).code; }

    // The patches go into the loaded DLL.
    HMODULE driver = (loadedDriver(), GetModuleHandleW(checkedDllPath().c_str()));
    NotElevated notElevated{driver};
    TestService service{driver};
    std::string slotName;
};

TEST_F(SingleLogon, TheKeptPinSignsWithoutAPrompt) {
    keepPin(std::string(sim::kUserPin));
    EXPECT_EQ(sign(), kOk);
    EXPECT_EQ(triesLeft(), 5);
}

TEST_F(SingleLogon, AKeptPinThatTheCardRefusesCostsOneTryAndNoMore) {
    keepPin("13572468");
    EXPECT_NE(sign(), kOk);
    EXPECT_EQ(triesLeft(), 4);
    for (int call = 0; call < 3; ++call) EXPECT_NE(sign(), kOk);
    EXPECT_EQ(triesLeft(), 4);
    EXPECT_TRUE(service.slot(slotName).pin.empty());
}

// A service that keeps handing the same PIN back, however often the driver clears it, costs one try in all.
TEST_F(SingleLogon, APinThatTheCardRefusedIsNotTriedAgain) {
    for (int call = 0; call < 4; ++call) {
        keepPin("13572468");
        EXPECT_NE(sign(), kOk);
        EXPECT_EQ(triesLeft(), 4) << call;
    }
    const std::unique_ptr<Provider> second = anotherContext();
    keepPin("13572468");
    EXPECT_NE(second->sign(0, AT_SIGNATURE, Bytes(32, 0x5A)).code, kOk);
    EXPECT_EQ(triesLeft(), 4);

    keepPin(std::string(sim::kUserPin));
    EXPECT_EQ(sign(), kOk);
    EXPECT_EQ(triesLeft(), 5);
}

}  // namespace
