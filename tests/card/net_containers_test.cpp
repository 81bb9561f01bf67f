// A .NET card's containers through the export: the card describes each one on its own, so a call on one container
// asks the card of that container alone, and an index that the card does not have names no container.
#include <algorithm>

#include "card/rsa_keys.h"
#include "support/card_test.h"

namespace {

constexpr uint8_t kContainers = 15;
constexpr uint16_t kGetContainer = 0x9B2E;
constexpr uint16_t kGetContainerProperty = 0x279C;
constexpr uint16_t kDeleteContainer = 0xF152;
constexpr uint16_t kCreateContainer = 0x0234;

struct NetCall {
    uint16_t method = 0;
    uint8_t container = 0;  // the first argument, which a container call gives its container
};

class NetContainers : public EachCard<> {
protected:
    void SetUp() override {
        sim::Variant full = variant();
        for (uint8_t index = 0; index < kContainers; ++index) {
            full.containers.push_back({.index = index, .spec = sim::KeySpec::RsaExchange, .rsaBits = 1024});
        }
        bind(full);
        ASSERT_EQ(provider->login(), kOk);
    }

    // The container calls since the history was cleared, in order.
    std::vector<NetCall> containerCalls() const {
        constexpr size_t kMethod = 10;
        constexpr size_t kFirstArgument = 18;  // after the method and the service name
        std::vector<NetCall> seen;
        for (const sim::Command& command : reader->commands()) {
            const std::vector<uint8_t>& data = command.data;
            if (data.size() <= kFirstArgument || data[0] != 0xD8 || data[1] != 0x00) continue;
            const auto method = static_cast<uint16_t>(data[kMethod] << 8 | data[kMethod + 1]);
            if (method == kGetContainer || method == kGetContainerProperty || method == kDeleteContainer ||
                method == kCreateContainer) {
                seen.push_back({method, data[kFirstArgument]});
            }
        }
        return seen;
    }

    Outcome<Bytes> publicKey(BYTE index) {
        CONTAINER_INFO info{.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
        const Code code = provider->call(&CARD_DATA::pfnCardGetContainerInfo, index, DWORD{0}, &info);
        Bytes key = provider->take(info.pbKeyExPublicKey, info.cbKeyExPublicKey);
        (void)provider->take(info.pbSigPublicKey, info.cbSigPublicKey);
        return {code, key};
    }
};

INSTANTIATE_TEST_SUITE_P(, NetContainers, testing::Values("net", "net6"), cardTestName);

TEST_P(NetContainers, DeletingOneContainerAsksTheCardOfThatOneAlone) {
    reader->clearHistory();
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardDeleteContainer, BYTE{4}, DWORD{0}), kOk);
    const std::vector<NetCall> seen = containerCalls();
    ASSERT_FALSE(seen.empty());
    for (const NetCall& call : seen) EXPECT_EQ(call.container, 4) << std::hex << call.method;
    EXPECT_EQ(seen.back().method, kDeleteContainer);

    EXPECT_EQ(publicKey(4).code, SCARD_E_NO_KEY_CONTAINER);
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDeleteContainer, BYTE{4}, DWORD{0}), kOk) << "an empty container";
    const PublicKey key = keyOfPublicBlob(publicKey(9).value());
    ASSERT_TRUE(key);
    const Bytes sha = sha256(ascii("kept"));
    Bytes signature = provider->sign(9, AT_KEYEXCHANGE, sha).value();
    std::ranges::reverse(signature);  // the driver gives it little-endian
    EXPECT_TRUE(verifies(key.get(), sha, signature));
}

// The card has no container at its maximum or beyond: nothing is found there, nothing is deleted there, none is made
// there, and no container call on it reaches the card.
TEST_P(NetContainers, AnIndexThatTheCardDoesNotHaveNamesNoContainer) {
    for (const BYTE index : {BYTE{kContainers}, BYTE{200}}) {
        reader->clearHistory();
        EXPECT_EQ(publicKey(index).code, SCARD_E_NO_KEY_CONTAINER) << int{index};
        EXPECT_EQ(provider->sign(index, AT_KEYEXCHANGE, Bytes(32, 0x5A)).code, SCARD_E_NO_KEY_CONTAINER) << int{index};
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDeleteContainer, index, DWORD{0}), SCARD_E_INVALID_PARAMETER)
            << int{index};
        EXPECT_EQ(provider->generateKey(index, AT_KEYEXCHANGE, 2048), SCARD_E_INVALID_PARAMETER) << int{index};
        for (const NetCall& call : containerCalls()) EXPECT_LT(call.container, kContainers) << std::hex << call.method;
    }
    EXPECT_EQ(publicKey(kContainers - 1).code, kOk);
}

}  // namespace
