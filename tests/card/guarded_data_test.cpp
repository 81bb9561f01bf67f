#include <gmock/gmock.h>

#include "support/card_test.h"

namespace {

class GuardedData : public EachCard<> {
protected:
    void SetUp() override { bind(variant()); }

    bool isNet() const { return std::string_view(GetParam()).starts_with("net"); }

    Code createDirectory(std::string name) {
        return provider->call(&CARD_DATA::pfnCardCreateDirectory, name.data(), UserCreateDeleteDirAc);
    }

    const Bytes secret = countingBytes(40, 0x41);
    const Bytes userData = countingBytes(24, 0x61);
};

// What the user wrote behind the user PIN stays behind it: a context that has not logged in gets a refusal, from the
// card or from the driver, and never the bytes. The shared cache files are searched after every test besides.
TEST_P(GuardedData, AStrangerGetsNothingThatNeedsALogin) {
    ASSERT_EQ(provider->login(), kOk);
    ASSERT_EQ(createDirectory("private"), kOk);
    ASSERT_EQ(provider->createFile("private", "notes", 0, UserReadWriteAc), kOk);
    ASSERT_EQ(provider->writeFile("private", "notes", secret), kOk);
    if (isNet()) ASSERT_EQ(provider->setProperty(L"Card Data User", userData), kOk);
    EXPECT_EQ(provider->readFile("private", "notes").value(), secret);
    ASSERT_EQ(provider->logout(), kOk);
    provider.reset();

    const auto stranger = anotherContext();
    const Outcome<Bytes> file = stranger->readFile("private", "notes");
    EXPECT_NE(file.code, kOk);
    EXPECT_NE(file.result, secret);
    if (isNet()) {
        const Outcome<Bytes> property = stranger->getProperty(L"Card Data User");
        EXPECT_NE(property.code, kOk);
        EXPECT_NE(property.result, userData);
    }
    // After the stranger's own login the card gives both.
    ASSERT_EQ(stranger->login(), kOk);
    EXPECT_EQ(stranger->readFile("private", "notes").value(), secret);
    if (isNet()) EXPECT_EQ(stranger->getProperty(L"Card Data User").value(), userData);
}

INSTANTIATE_TEST_SUITE_P(, GuardedData, testing::Values("plus", "plus-sm", "net"), cardTestName);

}  // namespace
