// What the other tests rely on without looking: the sandbox, the patches, the display and the traps.
#include <gtest/gtest-spi.h>

#include <climits>

#include "support/child_process.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "windows/minidriver.h"

namespace {

TEST(Sandbox, HidesTheRealRegistryButNotCryptoApi) {
    HKEY key = nullptr;
    // Every Windows has this key and the one below, so "not found" shows that the calls end in the
    // sandbox.
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "System", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Environment", &key), ERROR_FILE_NOT_FOUND);

    HCRYPTPROV provider = 0;
    // CryptoAPI looks its providers up in the registry, so this succeeds only if its own reads
    // still get through.
    EXPECT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
}

TEST(Sandbox, IsSharedWithACopyUnderAnotherName) {
    // The body runs in both processes: the copy takes this branch and writes the value, the parent
    // goes on and reads it.
    if (runningAs("lsass.exe")) return setRegistryDword(HKEY_CURRENT_USER, "Key", "FromTheCopy", 1);

    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Key", "FromTheCopy", RRF_RT_DWORD, nullptr, nullptr, nullptr), 0);
}

TEST(Sandbox, AFailureInTheCopyFailsTheTest) {
    // Only the copy has a module of this name, so only the copy fails here; the parent must then
    // report that failure as its own.
    if (GetModuleHandleA("cmck.exe")) FAIL() << "seen by the copy";

    EXPECT_NONFATAL_FAILURE((void)runningAs("cmck.exe"), "seen by the copy");
}

TEST(Patch, ReplacesAnImportForItsLifetime) {
    auto acp = [] { return GetACP(); };
    const UINT real = acp();
    {
        const ImportPatch patch("GetACP", +[]() -> UINT { return 7; });
        EXPECT_EQ(acp(), 7u);
        EXPECT_EQ(patch.original<decltype(GetACP)>()(), real);
    }
    EXPECT_EQ(acp(), real);
}

TEST(Patch, ReplacesAnExportForItsLifetime) {
    // Looks the function up anew at each call, so that it sees the export table and not this
    // module's import.
    auto acp = [] {
        decltype(&GetACP) function = nullptr;
        return resolveExport(GetModuleHandleA("kernel32.dll"), "GetACP", function) ? function() : 0;
    };
    {
        const ExportPatch patch("kernel32.dll", "GetACP", +[]() -> UINT { return 7; });
        EXPECT_EQ(acp(), 7u);
    }
    EXPECT_EQ(acp(), GetACP());
}

TEST(Display, WindowsCanBeMade) {
    EXPECT_NE(CreateWindowA("STATIC", "", WS_VISIBLE, 0, 0, 9, 9, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(ChecksDeathTest, UndefinedBehaviourAndOverrunsEndTheProgram) {
    // volatile keeps the compiler from working the sum out or dropping it, so the overflow happens
    // at run time.
    volatile int largest = INT_MAX;
    int numbers[2] = {};
    EXPECT_DEATH(largest = largest + 1, "");
    // Index 1 lies within the array but outside the span of one element, so only a bounds check on
    // the span can stop it.
    EXPECT_DEATH(std::span(numbers).first(1)[1] = 1, "");
}

}  // namespace
