#include <gtest/gtest.h>

#include "MINIDRIVER/file_names.h"
#include "TOOL/base/win32.h"

namespace {

TEST(FileNames, AreShortPlainAndLowerCase) {
    CardName name;
    ASSERT_EQ(cmTakeFileName("CardCF", name), VXR_OK);
    EXPECT_EQ(name.view(), "cardcf");
    EXPECT_EQ(cmTakeFileName("12345678", name), VXR_OK);

    for (const char* refused : {"", "123456789", "a:b", "a*", "a/b", "a\\b", "a|b", "a\"", "a<", "a>", "a?", "a\tb"}) {
        EXPECT_EQ(cmCheckFileName(refused), static_cast<VxResult>(SCARD_E_INVALID_PARAMETER)) << refused;
    }
    EXPECT_EQ(cmCheckFileName(nullptr), static_cast<VxResult>(SCARD_E_INVALID_PARAMETER));

    ASSERT_EQ(cmTakeDirName(nullptr, name), VXR_OK);
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(cmIsSameDirName("MSCP", "mscp"));
}

TEST(ContainerFileName, TheIndexIsExactlyTwoHexadecimalDigits) {
    EXPECT_EQ(containerFileIndex("kxc0A"), 10);
    EXPECT_EQ(containerFileIndex("kscff7"), 255);
    for (const char* name : {"", "kxc1", "kxc1g", "kxcg1", "kxc-1", "kxc+1", "kxc 1", "kxc0x"}) {
        EXPECT_EQ(containerFileIndex(name), std::nullopt) << name;
    }
}

}  // namespace
