#include <gtest/gtest.h>

#include "MINIDRIVER/error_map.h"
#include "MINIDRIVER/login_state.h"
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
        {CKR_ENCRYPTED_DATA_INVALID, ERROR_INVALID_DATA},            // a cryptogram that does not decipher
        {CKR_MECHANISM_PARAM_INVALID, SCARD_E_UNSUPPORTED_FEATURE},  // a PSS salt that the card cannot take
        {VXR_GENERAL, SCARD_F_INTERNAL_ERROR},                       // what has no counterpart
        {CKR_GENERAL_ERROR, SCARD_F_INTERNAL_ERROR},
        {0x80090016, SCARD_F_INTERNAL_ERROR},  // another facility's code
    };
    for (const Case& c : cases) EXPECT_EQ(cmMapError(c.result), static_cast<uint32_t>(c.code)) << std::hex << c.result;
}

TEST(UserTypes, FollowThePinIdentifiers) {
    EXPECT_EQ(cmPinIdToUserType(1), CKU_USER);
    EXPECT_EQ(cmPinIdToUserType(2), CKU_SO);
    EXPECT_EQ(cmPinIdToUserType(3), 0x80000002U);
    EXPECT_EQ(cmPinIdToUserType(7), 0x80000006U);
}

}  // namespace
