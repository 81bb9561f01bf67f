#include "CRYPTO/providers.h"

#include <optional>
#include <string_view>
#include <thread>

#include "CRYPTO/cipher.h"
#include "CRYPTO/hash.h"
#include "CRYPTO/random.h"
#include "CRYPTO/reference.h"
#include "support/child_process.h"
#include "support/patch.h"
#include "support/trace_reader.h"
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
    EXPECT_FALSE(ncryptAvailable());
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

// CNG's key storage library is loaded only when first asked for, and kept for the process when it is whole.
TEST(Providers, NcryptIsLoadedOnlyWhenFirstAskedFor) {
    if (!inNewProcess()) return;
    attachDriver();
    ASSERT_TRUE(cngAvailable());
    EXPECT_EQ(GetModuleHandleW(L"ncrypt.dll"), nullptr);
    EXPECT_TRUE(ncryptAvailable());
    EXPECT_NE(GetModuleHandleW(L"ncrypt.dll"), nullptr);
}

bool isNcrypt(const wchar_t* path) {
    const std::wstring_view name(path);
    return name.ends_with(L"\\ncrypt.dll");
}

const ImportPatch* loadPatch = nullptr;
const ImportPatch* exportPatch = nullptr;

HMODULE WINAPI refusedNcrypt(const wchar_t* path) {
    if (!isNcrypt(path)) return loadPatch->original<decltype(LoadLibraryW)>()(path);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC WINAPI ncryptWithoutFreeObject(HMODULE library, const char* name) {
    const bool byName = (reinterpret_cast<uintptr_t>(name) >> 16) != 0;
    if (byName && std::string_view(name) == "NCryptFreeObject") return nullptr;
    return exportPatch->original<decltype(GetProcAddress)>()(library, name);
}

struct BrokenNcrypt {
    const char* name;
    const char* said;
    int64_t rv;  // -1 when the message has none
};

class NcryptLoad : public testing::TestWithParam<BrokenNcrypt> {};

INSTANTIATE_TEST_SUITE_P(, NcryptLoad,
                         testing::Values(BrokenNcrypt{"Refused", "LoadLibraryW failed to load ncrypt.dll, error ",
                                                      ERROR_MOD_NOT_FOUND},
                                         BrokenNcrypt{"Partial", "some entry points are missing from ncrypt.dll", -1}),
                         [](const auto& run) { return std::string(run.param.name); });

// A library that cannot be loaded, or lacks one of its names, is not kept and is said so; CNG is whole without it.
TEST_P(NcryptLoad, ABrokenOneIsNotKeptAndIsSaidSo) {
    if (!runningTraced()) return;
    const bool refused = GetParam().rv != -1;
    std::optional<ImportPatch> patch;
    if (refused) {
        loadPatch = &patch.emplace("LoadLibraryW", refusedNcrypt);
    } else {
        exportPatch = &patch.emplace("GetProcAddress", ncryptWithoutFreeObject);
    }
    attachDriver();
    EXPECT_TRUE(cngAvailable());
    EXPECT_FALSE(ncryptAvailable());
    EXPECT_EQ(GetModuleHandleW(L"ncrypt.dll"), nullptr);
    patch.reset();

    const std::vector<TracedRecord> records = tracedRecords();
    const auto said = std::ranges::find_if(records, [](const TracedRecord& record) {
        return record.kind == TracedRecord::Kind::Message && record.text == GetParam().said;
    });
    ASSERT_NE(said, records.end());
    if (refused) EXPECT_EQ(said->item("rv").number(), GetParam().rv);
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
