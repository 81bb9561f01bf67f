#include <gtest/gtest.h>

#include "MINIDRIVER/error_map.h"
#include "MINIDRIVER/file_names.h"
#include "TOOL/base/win32.h"

namespace {

TEST(ErrorMap, GivesWindowsCodes) {
    struct Case {
        VxResult result;
        long code;
    };
    const Case cases[] = {
        {VXR_OK, ERROR_SUCCESS},
        {static_cast<VxResult>(SCARD_W_WRONG_CHV), SCARD_W_WRONG_CHV},  // smart-card codes pass
        {0x8010FFFF, 0x8010FFFF},
        {CKR_PIN_INCORRECT, SCARD_W_WRONG_CHV},
        {CKR_PIN_LEN_RANGE, ERROR_PASSWORD_RESTRICTION},
        {CKR_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
        {CKR_USER_NOT_LOGGED_IN, SCARD_W_SECURITY_VIOLATION},
        {VXR_NOT_FOUND, SCARD_E_FILE_NOT_FOUND},
        {VXR_BUFFER_TOO_SMALL, ERROR_BAD_LENGTH},
        {VXR_REVISION_MISMATCH, ERROR_REVISION_MISMATCH},
        {VXR_CONTAINER_READ_ONLY, SCARD_E_UNSUPPORTED_FEATURE},
        {VXR_GENERAL, SCARD_F_INTERNAL_ERROR},  // what has no counterpart
        {CKR_GENERAL_ERROR, SCARD_F_INTERNAL_ERROR},
        {0x80090016, SCARD_F_INTERNAL_ERROR},  // another facility's code
    };
    for (const Case& c : cases) EXPECT_EQ(cmMapError(c.result), static_cast<uint32_t>(c.code)) << std::hex << c.result;
}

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

}  // namespace
