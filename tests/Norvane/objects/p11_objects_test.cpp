// The token layer's object files in "p11": free names for new objects, and the removal of a container's key objects.
#include <gtest/gtest.h>

#include "Norvane/containers/p11_objects.h"
#include "Norvane/objects/enrolled_card.h"

namespace {

class P11Objects : public EachCard<EngineTest> {
protected:
    // A new card whose "p11" directory holds these object files; with none, a card as it comes.
    void bindWith(const std::vector<std::string>& names) {
        sim::CardImage card = sim::personalise(variant());
        if (!names.empty() && !contains(card.directoryNames(), "p11")) card.putDirectory("p11");
        for (const std::string& name : names) card.putFile("p11", name, hex("30 00"));
        bind(card);
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
    }

    std::pair<std::string, int> emptyName(std::string_view prefix) {
        CardName name;
        ContainerIndex index = 0;
        const VxResult result =
            inFrame([&](Token& token) { return nrv_getEmptyObjectName(token, prefix, name, index); });
        EXPECT_EQ(result, VXR_OK);
        return {std::string(name.view()), index};
    }
};

TEST_P(P11Objects, ANewObjectTakesTheFirstFreeIndexOfItsPrefix) {
    bindWith({});
    if (!contains(reader->card().directoryNames(), "p11")) {
        EXPECT_EQ(emptyName("pri"), std::pair(std::string("pripuk00"), 0));
    }
    bindWith({"pubpuk00", "pubpuk02", "pripuk00"});
    EXPECT_EQ(emptyName("pub"), std::pair(std::string("pubpuk01"), 1));
    EXPECT_EQ(emptyName("pri"), std::pair(std::string("pripuk01"), 1));
    bindWith({"pubpuk00", "pubpuk01", "pubpuk02"});
    EXPECT_EQ(emptyName("pub"), std::pair(std::string("pubpuk03"), 3));
}

TEST_P(P11Objects, AContainersKeyObjectsGoWhicheverOfThemAreThere) {
    bindWith({"pubprk05", "pubpuk05", "pripuk05", "pubprk06"});
    EXPECT_EQ(inFrame([](Token& token) {
                  return nrv_deleteP11PrivKeyObject(
                      token, makeObjectHandle(ObjectClass::RsaPrivateKey, KeySpec::RsaExchange, 5));
              }),
              VXR_OK);
    EXPECT_EQ(inFrame([](Token& token) {
                  return nrv_deleteP11PubKeyObject(
                      token, makeObjectHandle(ObjectClass::RsaPublicKey, KeySpec::RsaExchange, 5));
              }),
              VXR_OK);
    const std::vector<std::string> left = reader->card().fileNames("p11");
    EXPECT_FALSE(contains(left, "pubprk05"));
    EXPECT_FALSE(contains(left, "pubpuk05"));
    EXPECT_FALSE(contains(left, "pripuk05"));
    EXPECT_TRUE(contains(left, "pubprk06"));
}

INSTANTIATE_TEST_SUITE_P(, P11Objects, testing::Values("plus", "cc", "net"), cardTestName);

}  // namespace
