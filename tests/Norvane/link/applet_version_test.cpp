#include "Norvane/link/applet_version.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace {

std::string describe(const NrvCardFacts& facts) {
    std::string text = toHex(bytesOf(facts.appVersion));
    const std::pair<bool, const char*> flags[] = {
        {facts.isPlusCard, " plus"},
        {facts.isMobile, " mobile"},
        {facts.isMAVBug, " mav"},
        {facts.hasMemoryBug, " memory"},
        {facts.isCC, " cc"},
        {facts.isCCplus, " cc+"},
        {facts.smMaxLe, " maxLe"},
        {facts.isFIPS, " fips"},
        {facts.smartCardType == SmartCardType::Legacy, " legacy"},
    };
    for (const auto& [set, name] : flags) text += set ? name : "";
    return text;
}

TEST(AppletVersion, DecidesTheCardsFacts) {
    const std::pair<const char*, const char*> cases[] = {
        {"4.1.2.A", "04 01 02 01 plus fips"},    {"4.1.0.C", "04 01 00 03 plus memory"},
        {"4.1.M.A", "04 01 00 01 plus mobile"},  {"4.3.5.D", "04 03 05 04 plus mav"},
        {"4.5.0.F", "04 05 00 06 plus maxLe"},   {"4.0.2", "04 00 02 00 mav cc"},
        {"4.4.2.A", "04 04 02 01 cc cc+ maxLe"}, {"5.2.0.B", "05 02 00 02 cc cc+ maxLe"},
        {"M4.3.1B", "04 03 01 02 plus mobile"},  {"3.1.0.A", "03 01 00 01 legacy"},
    };
    for (const auto& [text, expected] : cases) {
        NrvCardFacts facts;
        EXPECT_TRUE(nrvApplyAppletVersion(hex("DF 30 07") + ascii(text), facts));
        EXPECT_EQ(describe(facts), expected);
    }
}

TEST(AppletVersion, AnUnreadableTextChangesNothing) {
    for (const char* text : {"", "4.1.", "M4.1.", "x.1.2.A"}) {
        NrvCardFacts facts;
        EXPECT_FALSE(nrvApplyAppletVersion(hex("DF 30 07") + ascii(text), facts)) << text;
        EXPECT_EQ(describe(facts), describe({}));
    }
}

}  // namespace
