#include "CRYPTO/providers.h"

#include <thread>

#include "CRYPTO/cipher.h"
#include "CRYPTO/hash.h"
#include "CRYPTO/random.h"
#include "CRYPTO/reference.h"
#include "support/child_process.h"
#include "support/patch.h"
#include "windows/module.h"

namespace {

constexpr NTSTATUS kRefused = static_cast<NTSTATUS>(0xC0000001);

using Random = OnEachProvider;
RUN_ON_EACH_PROVIDER(Random);

TEST_P(Random, FillsEveryByteAnew) {
    Bytes seen(40);
    for (int draw = 0; draw < 8; ++draw) {
        Bytes drawn(seen.size());
        ASSERT_EQ(rngGetBytes(drawn), VXR_OK);
        EXPECT_NE(drawn, seen);
        for (size_t i = 0; i < seen.size(); ++i) seen[i] |= drawn[i];
    }
    EXPECT_EQ(std::ranges::count(seen, 0), 0);
    EXPECT_EQ(rngGetBytes({}), VXR_BAD_ARGUMENT);
}

TEST(Providers, AreNotOfferedDuringProcessAttach) {
    attachDriver();
    const ScopedValue attaching(moduleState.startupPending, true);
    EXPECT_FALSE(cngAvailable());
    EXPECT_EQ(capiProvider(), 0U);
}

TEST(Providers, AreReadyForEveryThreadThatComesFirst) {
    attachDriver();
    const Bytes expected = referenceHash(EVP_sha256(), ascii("abc"));
    std::array<std::jthread, 8> threads;
    for (std::jthread& thread : threads) {
        thread = std::jthread([&] {
            Digest digest;
            EXPECT_TRUE(eccAvailableCached());
            EXPECT_EQ(hashOf(sha256Init, {asBytes("abc")}, digest), VXR_OK);
            EXPECT_EQ(toBytes(digest), expected);
        });
    }
}

int acquisitions = 0;
const ImportPatch* acquisitionPatch = nullptr;

BOOL WINAPI countedAcquisition(HCRYPTPROV* provider, const char* container, const char* name, DWORD type, DWORD flags) {
    ++acquisitions;
    return acquisitionPatch->original<decltype(CryptAcquireContextA)>()(provider, container, name, type, flags);
}

// Its first context loads a provider library: a process that CNG serves whole never pays for it.
TEST(Providers, CryptoApiIsAcquiredOnlyWhenFirstAskedFor) {
    if (!inNewProcess()) return;
    const ImportPatch patch("CryptAcquireContextA", countedAcquisition);
    acquisitionPatch = &patch;
    attachDriver();
    Digest digest;
    Bytes drawn(16);
    ASSERT_TRUE(cngAvailable());
    EXPECT_EQ(hashOf(sha256Init, {asBytes("abc")}, digest), VXR_OK);
    EXPECT_EQ(rngGetBytes(drawn), VXR_OK);
    EXPECT_EQ(acquisitions, 0);

    const uintptr_t provider = capiProvider();
    EXPECT_NE(provider, 0U);
    EXPECT_EQ(capiProvider(), provider);
    EXPECT_EQ(acquisitions, 1);
}

// An assertion returns in a logon process, and the operation must not go on as if nothing had happened.
TEST(Providers, ARefusedCallIsAnError) {
    if (!runningAs("winlogon.exe")) return;
    const ExportPatch noDump("dbghelp.dll", "MiniDumpWriteDump", +[] { return TRUE; });
    attachDriver();
    ASSERT_TRUE(cngAvailable());
    cng.genRandom = [](auto...) { return kRefused; };
    cng.encrypt = [](auto...) { return kRefused; };
    cng.hashData = [](auto...) { return kRefused; };

    Bytes out(16);
    Digest digest;
    EXPECT_EQ(rngGetBytes(out), CKR_FUNCTION_FAILED);
    EXPECT_EQ(aesEcbEncrypt(noise(16), noise(16), out), VXR_FAILED);
    EXPECT_EQ(hashOf(sha1Init, {out}, digest), VXR_FAILED);
    EXPECT_EQ(out, Bytes(16));
    EXPECT_TRUE(digest.empty());
}

}  // namespace
