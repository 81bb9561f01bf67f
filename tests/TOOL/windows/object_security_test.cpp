/*
 * Counts how often the driver asks Windows for the user of its token while it makes security
 * descriptors and compares SIDs. The replaced query passes each call on to the real one, so the
 * answers stay true.
 */
#include "windows/object_security.h"

#include "support/accounts.h"
#include "support/attach.h"
#include "support/patch.h"

#include <sddl.h>

namespace {

const ImportPatch* tokenPatch = nullptr;
int userQueries = 0;

BOOL WINAPI countedTokenQuery(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* information, DWORD size,
                              DWORD* needed) {
    if (kind == TokenUser) ++userQueries;
    return tokenPatch->original<decltype(GetTokenInformation)>()(token, kind, information, size, needed);
}

UniqueLocal<void> sidOf(const std::string& text) {
    UniqueLocal<void> sid;
    // Windows allocates the SID with LocalAlloc, and UniqueLocal, which the caller receives, frees
    // it.
    EXPECT_TRUE(ConvertStringSidToSidA(text.c_str(), reinterpret_cast<PSID*>(sid.put())));
    return sid;
}

// The process's token, and with it its user, never changes: it is read once, and every answer still follows it.
TEST_F(AttachedTest, TheProcessUserIsReadFromTheTokenOnce) {
    // Makes the driver read the user before the patch goes in. The one allowed read is thus over
    // when counting starts, and the count must stay 0.
    EXPECT_TRUE(makePrivateSd());
    const UniqueLocal<void> own = sidOf(ownUser());
    const ImportPatch patch("GetTokenInformation", countedTokenQuery);
    tokenPatch = &patch;
    userQueries = 0;
    for (int call = 0; call < 2; ++call) {
        EXPECT_TRUE(makePrivateSd());
        EXPECT_TRUE(makeReadOnlyForOthersSd());
        EXPECT_TRUE(isProcessUser(own.get()));
        EXPECT_FALSE(isProcessUser(sidOf("S-1-5-21-1004336348-1177238915-682003330-1001").get()));
    }
    EXPECT_EQ(userQueries, 0);
}

}  // namespace
