#include "PROPERTY/settings.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "PROPERTY/catalogue.h"
#include "PROPERTY/key_memo.h"
#include "TOOL/base/process_name.h"
#include "TOOL/base/strings.h"
#include "TOOL/base/text_encoding.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "support/trace_reader.h"

namespace {

const std::string kPlain = R"(SOFTWARE\Quillon\Authentication\KVL\)";
const std::string kPolicy = R"(SOFTWARE\Policies\Quillon\Authentication\KVL\)";
const std::string kOlderPlain = R"(SOFTWARE\Morrow\Vexor\Middleware\)";
const std::string kOlderPolicy = R"(SOFTWARE\Policies\Morrow\Vexor\Middleware\)";

struct Place {
    HKEY hive;
    std::string key;
};

// From the one that wins to the one that comes last.
std::vector<Place> placesOf(const std::string& section) {
    std::vector<Place> places;
    for (const auto& [hive, policy] : {std::pair{HKEY_LOCAL_MACHINE, true},
                                       {HKEY_CURRENT_USER, true},
                                       {HKEY_CURRENT_USER, false},
                                       {HKEY_LOCAL_MACHINE, false}}) {
        for (const std::string& key : {section + "\\" + getProcessFileName().c_str(), section}) {
            places.push_back({hive, (policy ? kPolicy : kPlain) + key});
            places.push_back({hive, (policy ? kOlderPolicy : kOlderPlain) + key});
        }
    }
    return places;
}

std::string textOf(const char* name) {
    PropString text;
    EXPECT_EQ(vxPropGetStr(name, text), VXR_OK);
    return text.c_str();
}

uint32_t readOnAnotherThread(const char* name) {
    uint32_t value = 0;
    std::thread([&] { value = propGetIntOrZero(name); }).join();
    return value;
}

using Settings = AttachedTest;

TEST_F(Settings, DefaultsAndRefusedReads) {
    EXPECT_EQ(propGetIntOrZero("pcscslots"), 8U);
    EXPECT_EQ(propGetIntOrZero("ConnectedSlot"), UINT32_MAX);
    EXPECT_EQ(textOf("Disable-Crypto"), "Obsolete");

    uint32_t number = 77;
    EXPECT_EQ(vxPropGetInt("NoSuchSetting", number), VXR_UNKNOWN_SETTING);
    EXPECT_EQ(vxPropGetInt("Disable-Crypto", number), VXR_WRONG_TYPE);
    EXPECT_EQ(vxPropGetInt("RSA-2048", number), VXR_NOT_FOUND);
    EXPECT_EQ(number, 77U);
}

// Names are found through a table addressed by a hash of the name without regard to case: every row must be found by
// its own name in any case, and a name that differs from one by a letter must not be.
TEST(SettingsCatalogue, EveryNameIsFoundWhateverItsCaseAndNoNearNameIs) {
    for (const PropSetting& row : propCatalogue()) {
        std::string upper(row.name);
        std::string lower(row.name);
        std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
        std::ranges::transform(lower, lower.begin(), asciiLower);
        for (const std::string_view name : {row.name, std::string_view(upper), std::string_view(lower)}) {
            EXPECT_EQ(propFind(name), &row) << name;
        }
        const std::string longer = std::string(row.name) + "_";
        EXPECT_EQ(propFind(longer), nullptr) << longer;
        const std::string_view shorter = row.name.substr(0, row.name.size() - 1);
        if (const PropSetting* other = propFind(shorter)) EXPECT_EQ(other->name.size(), shorter.size()) << shorter;
    }
    EXPECT_EQ(propFind(""), nullptr);
    EXPECT_EQ(propFind("zzzz"), nullptr);
    EXPECT_EQ(propFind("!"), nullptr);
}

TEST_F(Settings, EachPlaceWinsOverThoseAfterIt) {
    const std::vector<Place> places = placesOf("PQ");
    for (auto i = static_cast<DWORD>(places.size()); i > 0; --i) {
        setRegistryDword(places[i - 1].hive, places[i - 1].key, "pqMinLen", 100 + i);
        EXPECT_EQ(propGetIntOrZero("pqMinLen"), 100 + i) << places[i - 1].key;
        const PropKeyMemo memo;
        EXPECT_EQ(propGetIntOrZero("pqMaxLen"), 20U);
        EXPECT_EQ(propGetIntOrZero("pqMinLen"), 100 + i) << places[i - 1].key;
    }
}

TEST_F(Settings, ModesLimitWhereAValueMayComeFrom) {
    setRegistryDword(HKEY_LOCAL_MACHINE, kPolicy + "General", "Silent", 1);
    EXPECT_FALSE(propIsOn("Silent"));
    EXPECT_EQ(vxPropSetThreadInt("Silent", 1), VXR_OK);

    const std::vector<Place> places = placesOf("NRV");
    for (const Place& place : std::span(places).first(12)) setRegistryDword(place.hive, place.key, "MutualAuthType", 1);
    EXPECT_EQ(vxPropCheckNoDefault("MutualAuthType"), VXR_NOT_FOUND);
    setRegistryDword(HKEY_LOCAL_MACHINE, kPlain + "NRV", "MutualAuthType", 2);
    EXPECT_EQ(vxPropCheckNoDefault("MutualAuthType"), VXR_OK);
    EXPECT_EQ(propGetIntOrZero("MutualAuthType"), 2U);
}

// The user's keys, plain or policy, are never looked at; the machine's policy wins over its plain key.
TEST_F(Settings, OnlyTheMachineTrustsFurtherCardKeys) {
    const Bytes keys = {1, 0, 1};
    const Bytes byPolicy = {1, 0, 2};
    const auto read = [] {
        Buffer value;
        (void)vxPropGetBinary("SMkeys", value);
        return toBytes(value.view());
    };
    setRegistryBinary(HKEY_CURRENT_USER, kPlain + "General", "SMkeys", keys);
    setRegistryBinary(HKEY_CURRENT_USER, kPolicy + "General", "SMkeys", keys);
    EXPECT_EQ(read(), Bytes{});
    setRegistryBinary(HKEY_LOCAL_MACHINE, kPlain + "General", "SMkeys", keys);
    EXPECT_EQ(read(), keys);
    setRegistryBinary(HKEY_LOCAL_MACHINE, kPolicy + "General", "SMkeys", byPolicy);
    EXPECT_EQ(read(), byPolicy);
}

// An override of the process lasts as long as the process.
TEST_F(Settings, OverridesWinOverTheRegistryAndStayOnTheirThread) {
    if (!inNewProcess()) return;
    setRegistryDword(HKEY_CURRENT_USER, kPlain + "General", "ReleaseSM", 5);
    ASSERT_EQ(vxPropSetInt("ReleaseSM", 6), VXR_OK);
    {
        const ScopedSetting outer("ReleaseSM", 7);
        {
            const ScopedSetting inner("releasesm", 0);
            EXPECT_EQ(propGetIntOrZero("ReleaseSM"), 0U);
            EXPECT_EQ(readOnAnotherThread("ReleaseSM"), 6U);
        }
        EXPECT_EQ(propGetIntOrZero("ReleaseSM"), 7U);
    }
    ASSERT_EQ(vxPropSetInt("ReleaseSM", 8), VXR_OK);
    EXPECT_EQ(propGetIntOrZero("ReleaseSM"), 8U);
}

// An integer from an override, the registry or a default is answered without a block of memory, so that memory that
// runs short cannot turn it into a zero, nor a value set in the registry into the default, nor let an override win over
// a policy.
TEST_F(Settings, AnIntegerNeedsNoMemory) {
    const ScopedSetting override("ReleaseSM", 7);
    setRegistryDword(HKEY_LOCAL_MACHINE, kPolicy + "General", "EnablePrvCache", 0);
    setRegistryDword(HKEY_CURRENT_USER, kPlain + "General", "HidSlots", 2);
    const PropKeyMemo memo;
    EXPECT_EQ(propGetIntOrZero("EnablePubCache"), 1U);
    const ImportPatch noMemory("HeapAlloc", +[](HANDLE, DWORD, SIZE_T) -> void* { return nullptr; });
    for (const auto& [name, value] : {std::pair{"ReleaseSM", 7U},
                                      {"EnablePubCache", 1U},
                                      {"PcscSlots", 8U},
                                      {"EnablePrvCache", 0U},
                                      {"HidSlots", 2U}}) {
        EXPECT_EQ(propGetIntOrZero(name), value) << name;
    }
    const ScopedSetting againstPolicy("EnablePrvCache", 1);
    EXPECT_EQ(againstPolicy.result(), VXR_ACCESS_DENIED);
}

TEST_F(Settings, RefusedOverrides) {
    EXPECT_EQ(vxPropSetInt("NoSuchSetting", 1), VXR_UNKNOWN_SETTING);
    EXPECT_EQ(vxPropSetInt("ProviderName", 1), VXR_WRONG_TYPE);
    EXPECT_EQ(vxPropSetThreadInt("RunExternalDialog", 1), VXR_BAD_STATE);

    setRegistryDword(HKEY_CURRENT_USER, kOlderPolicy + "General", "ReleaseSM", 3);
    EXPECT_EQ(vxPropSetInt("ReleaseSM", 0), VXR_ACCESS_DENIED);
    const ScopedSetting refused("ReleaseSM", 0);
    EXPECT_EQ(refused.result(), VXR_ACCESS_DENIED);
    EXPECT_EQ(propGetIntOrZero("ReleaseSM"), 3U);
}

TEST_F(Settings, OnlyAPolicyTurnsOnMultiSlotSupport) {
    setRegistryDword(HKEY_LOCAL_MACHINE, kPlain + "General", "MultiSlotSupport", 1);
    EXPECT_FALSE(propIsOn("MultiSlotSupport"));
    detachDriver();
    setRegistryDword(HKEY_LOCAL_MACHINE, kPolicy + "General", "MultiSlotSupport", 1);
    attachDriver();
    EXPECT_TRUE(propIsOn("MultiSlotSupport"));
}

TEST_F(Settings, TextIsReadAsUtf8AndAnUnusableValueIsPassedOver) {
    const auto wide = [](std::wstring_view text) { return toBytes(asBytes(text)); };
    const struct {
        DWORD type;
        Bytes stored;
        std::string read;
    } cases[] = {
        {REG_SZ, wide(L"\u00E9\u20AC") + hex("0000"), "\xC3\xA9\xE2\x82\xAC"},
        {REG_SZ, {}, ""},
        {REG_BINARY, wide(L"open") + hex("41"), "open"},
        {REG_BINARY, wide(L"one") + hex("0000") + wide(L"two"), "one"},
        {REG_SZ, wide(std::wstring(511, L'a')), std::string(511, 'a')},
        {REG_SZ, wide(std::wstring(256, L'\u00E9')), "next"},
        {REG_DWORD, hex("41000000"), "next"},
        {REG_EXPAND_SZ, wide(L"%PATH%"), "next"},
    };
    setRegistryString(HKEY_LOCAL_MACHINE, kPlain + "CAPI", "ProviderName", "next");
    for (const auto& row : cases) {
        // The ANSI call would convert the bytes.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, utf8DupWide(kPlain + "CAPI").get(), L"ProviderName", row.type,
                                  row.stored.data(), row.stored.size()),
                  ERROR_SUCCESS);
        EXPECT_EQ(textOf("ProviderName"), row.read);
    }
}

TEST_F(Settings, ANumberMustBeAWholeDword) {
    for (const auto& [type, stored] :
         {std::pair{REG_BINARY, "01000000"}, {REG_DWORD, "0100"}, {REG_DWORD, "010000000000"}}) {
        setRegistryValue(HKEY_CURRENT_USER, kPlain + "General", "PcscSlots", type, hex(stored));
        EXPECT_EQ(propGetIntOrZero("PcscSlots"), 8U);
    }
}

// Tracing is switched on at the attach.
TEST(SecretSettings, AreReadWholeAndNeverTracedInClear) {
    if (!inNewProcess()) return;
    const Bytes keys = countingBytes(3000);
    setRegistryBinary(HKEY_LOCAL_MACHINE, kPlain + "General", "SMKeys", keys);
    setRegistryString(HKEY_LOCAL_MACHINE, kPlain + "General", "InitKeyForFixUpPUK", "open sesame");
    enableTracing();
    attachDriver();

    Buffer value;
    ASSERT_EQ(vxPropGetBinary("SMkeys", value), VXR_OK);
    EXPECT_EQ(toBytes(value), keys);
    ASSERT_EQ(vxPropGetStr("InitKeyForFixUpPUK", value), VXR_OK);
    EXPECT_EQ(asText(value), "open sesame");
    ASSERT_EQ(vxPropGetBinary("CACert", value), VXR_OK);
    EXPECT_TRUE(value.empty());

    EXPECT_TRUE(tracedAsSecret(keys));
    EXPECT_TRUE(neverTracedInClear(countingBytes(16)));
    EXPECT_TRUE(neverTracedInClear(ascii("open sesame")));
}

int misses = 0;
decltype(RegOpenKeyExA)* realOpen = nullptr;

LSTATUS WINAPI countingOpen(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key) {
    const LSTATUS status = realOpen(root, path, options, access, key);
    if (status != ERROR_SUCCESS) ++misses;
    return status;
}

TEST_F(Settings, AMemoRemembersMissingKeysForItsOwnScopeAndThread) {
    const ImportPatch patch("RegOpenKeyExA", countingOpen);
    realOpen = patch.original<decltype(RegOpenKeyExA)>();
    {
        const PropKeyMemo memo;
        misses = 0;  // the memo's watch on the registry is no lookup of a setting
        EXPECT_EQ(propGetIntOrZero("PcscSlots"), 8U);
        EXPECT_LE(std::exchange(misses, 0), 8);
        // A setting without a default that is set nowhere fails alike when the memo answers for every key.
        for (int read = 0; read < 2; ++read) {
            uint32_t number = 77;
            EXPECT_EQ(vxPropGetInt("RSA-2048", number), VXR_NOT_FOUND);
            EXPECT_EQ(number, 77U);
        }
        misses = 0;
        {
            const PropKeyMemo nested;
        }
        setRegistryDword(HKEY_LOCAL_MACHINE, kPlain + "General", "SoftwareSlots", 4);
        setRegistryDword(HKEY_CURRENT_USER, kPlain + "General", "PcscSlots", 3);
        EXPECT_EQ(propGetIntOrZero("SoftwareSlots"), 4U);
        EXPECT_EQ(propGetIntOrZero("PcscSlots"), 8U);
        EXPECT_EQ(misses, 0);
        EXPECT_EQ(readOnAnotherThread("PcscSlots"), 3U);
    }
    const PropKeyMemo nextCall;
    EXPECT_EQ(propGetIntOrZero("PcscSlots"), 3U);
}

// The first call may set the watch on a thread that ends before the key is made.
TEST_F(Settings, LaterCallsTrustWhatAnEarlierFoundMissingUntilAKeyIsMade) {
    const ImportPatch patch("RegOpenKeyExA", countingOpen);
    realOpen = patch.original<decltype(RegOpenKeyExA)>();
    std::thread([] {
        const PropKeyMemo firstCall;
        EXPECT_EQ(propGetIntOrZero("PcscSlots"), 8U);
    }).join();
    misses = 0;
    {
        const PropKeyMemo laterCall;
        EXPECT_EQ(propGetIntOrZero("PcscSlots"), 8U);
    }
    EXPECT_EQ(misses, 0);

    const std::vector<Place> places = placesOf("General");
    for (auto i = static_cast<DWORD>(places.size()); i > 0; --i) {
        setRegistryDword(places[i - 1].hive, places[i - 1].key, "PcscSlots", 100 + i);
        const PropKeyMemo nextCall;
        EXPECT_EQ(propGetIntOrZero("PcscSlots"), 100 + i) << places[i - 1].key;
    }
}

// What HKEY_CURRENT_USER means may follow the client; the machine's keys stay as they were found.
TEST_F(Settings, AThreadThatServesAClientLooksForTheUsersKeysItself) {
    const ImportPatch patch("RegOpenKeyExA", countingOpen);
    realOpen = patch.original<decltype(RegOpenKeyExA)>();
    {
        const PropKeyMemo firstCall;
        EXPECT_EQ(propGetIntOrZero("PcscSlots"), 8U);
    }
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    const ScopeExit revert([] { RevertToSelf(); });
    std::vector<int> missesOfCalls;
    for (int call = 0; call < 2; ++call) {
        misses = 0;
        const PropKeyMemo servingCall;
        EXPECT_EQ(propGetIntOrZero("PcscSlots"), 8U);
        missesOfCalls.push_back(misses);
    }
    EXPECT_GT(missesOfCalls[0], 0);
    EXPECT_EQ(missesOfCalls[1], missesOfCalls[0]);
}

}  // namespace
