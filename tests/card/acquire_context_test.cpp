#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>

#include "support/card_test.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/patch.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::ExitedWithCode;

constexpr DWORD kServerMode = 1;
constexpr DWORD kLastErrorQuery = 0x80000010;
constexpr DWORD kLastPinInfoIdQuery = 0x80000013;

// A record that ends where the caller's memory ends: one byte further is no longer readable. Its size is a multiple of
// eight, as its alignment asks.
class RecordAtPageEnd : Pinned {
public:
    explicit RecordAtPageEnd(size_t size) : size_(size) {
        constexpr size_t kPage = 4096;
        pages_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(pages_ + kPage, kPage, PAGE_NOACCESS, &old);
        record_ = reinterpret_cast<CARD_DATA*>(pages_ + kPage - size);
    }
    ~RecordAtPageEnd() { VirtualFree(pages_, 0, MEM_RELEASE); }

    // The fields of the first block, from a complete record.
    CARD_DATA* copyOf(const CARD_DATA& card) const {
        memcpy(record_, &card, std::min(size_, offsetof(CARD_DATA, pfnCardDeleteContext)));
        return record_;
    }

private:
    size_t size_;
    uint8_t* pages_ = nullptr;
    CARD_DATA* record_ = nullptr;
};

class AcquireContext : public CardTest {
protected:
    const sim::Reader& plugged() {
        reader = sim::plugReader(sim::Variant::plus());
        return *reader;
    }

    Provider caller{plugged()};
    Provider server;
};

TEST_F(AcquireContext, RefusesAnIncompleteRecord) {
    struct Case {
        const char* what;
        void (*spoil)(CARD_DATA&);
        long expected;
    };
    const Case cases[] = {
        {"no allocation callback", [](CARD_DATA& card) { card.pfnCspAlloc = nullptr; }, SCARD_E_INVALID_PARAMETER},
        {"no free callback", [](CARD_DATA& card) { card.pfnCspFree = nullptr; }, SCARD_E_INVALID_PARAMETER},
        {"no card handle", [](CARD_DATA& card) { card.hScard = 0; }, SCARD_E_INVALID_HANDLE},
        {"an ATR beyond memory", [](CARD_DATA& card) { card.pbAtr = reinterpret_cast<BYTE*>(8); },
         SCARD_E_INVALID_PARAMETER},
        {"no card name", [](CARD_DATA& card) { card.pwszCardName = nullptr; }, SCARD_E_INVALID_PARAMETER},
        {"version 3", [](CARD_DATA& card) { card.dwVersion = 3; }, ERROR_REVISION_MISMATCH},
    };
    for (const Case& c : cases) {
        Provider spoilt(*reader);
        c.spoil(spoilt.card);
        spoilt.card.pvVendorSpecific = &spoilt;
        EXPECT_EQ(spoilt.acquire(), c.expected) << c.what;
        EXPECT_EQ(spoilt.card.pvVendorSpecific, nullptr) << c.what;
    }
    EXPECT_EQ(Code{loadedDriver()(nullptr, 0)}, SCARD_E_INVALID_PARAMETER);
}

// Each version has its length, and whatever lies beyond the caller's memory is not read, let alone written.
TEST_F(AcquireContext, RecordMustBeAsLongAsItsVersionSays) {
    struct Case {
        DWORD version;
        size_t size;
        long expected;
    };
    const Case cases[] = {
        {4, 320, SCARD_E_INVALID_PARAMETER}, {5, 344, SCARD_E_INVALID_PARAMETER}, {6, 408, SCARD_E_INVALID_PARAMETER},
        {7, 496, SCARD_E_INVALID_PARAMETER}, {8, 416, SCARD_E_INVALID_PARAMETER}, {3, 328, ERROR_REVISION_MISMATCH},
    };
    for (const Case& c : cases) {
        const RecordAtPageEnd memory(c.size);
        CARD_DATA* record = memory.copyOf(server.card);
        record->dwVersion = c.version;
        EXPECT_EQ(Code{loadedDriver()(record, c.version == 5 || c.version == 6 ? 0 : kServerMode)}, c.expected)
            << "version " << c.version << " in " << c.size << " bytes";
    }
}

// The last results belong to the process, so the test sets the one that it reads: the PIN asked about last.
TEST_F(AcquireContext, PrivateQueriesAnswerTheLastResultsAndLeaveTheRecordAlone) {
    ASSERT_EQ(caller.acquire(), kOk);
    for (const PIN_ID pin : {ROLE_ADMIN, ROLE_USER}) {
        ASSERT_EQ(caller.getProperty(CP_CARD_PIN_INFO, pin, sizeof(PIN_INFO)).code, kOk);
        EXPECT_EQ(Code{loadedDriver()(nullptr, kLastPinInfoIdQuery)}, pin);
    }

    Provider query(*reader);
    query.card.pvVendorSpecific = &query;
    EXPECT_EQ(query.acquire(kLastPinInfoIdQuery), ROLE_USER);
    EXPECT_EQ(query.acquire(kLastErrorQuery), 0);
    EXPECT_EQ(query.card.pvVendorSpecific, &query);

    EXPECT_EQ(query.acquire(0x80000014), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(query.acquire(2), SCARD_E_INVALID_PARAMETER);
    query.card.pvVendorSpecific = nullptr;
}

TEST_F(AcquireContext, ServerModeNeedsNoCardButVersionFourOrSeven) {
    for (const DWORD version : {4, 7, 8}) {
        Provider context;
        context.card.dwVersion = version;
        ASSERT_EQ(context.acquire(kServerMode), kOk) << version;
        EXPECT_NE(context.card.pvVendorSpecific, nullptr);
        EXPECT_EQ(context.card.dwVersion, std::min<DWORD>(version, 7));
        EXPECT_NE(context.card.pfnCardDeleteContext, nullptr);
        EXPECT_EQ(context.release(), kOk);
        EXPECT_EQ(context.card.pvVendorSpecific, nullptr);
    }
    for (const DWORD version : {5, 6}) {
        Provider context;
        context.card.dwVersion = version;
        EXPECT_EQ(context.acquire(kServerMode), SCARD_E_INVALID_PARAMETER) << version;
    }
}

TEST_F(AcquireContext, ServerModeRefusesWhatNeedsACard) {
    ASSERT_EQ(server.acquire(kServerMode), kOk);
    EXPECT_EQ(server.readFile("", "cardid").code, SCARD_E_INVALID_PARAMETER);
    CARD_CAPABILITIES caps = {.dwVersion = CARD_CAPABILITIES_CURRENT_VERSION};
    EXPECT_EQ(server.call(&CARD_DATA::pfnCardQueryCapabilities, &caps), SCARD_E_INVALID_PARAMETER);
}

// The caller's transaction is the caller's to end.
TEST_F(AcquireContext, FailureLeavesTheCallersTransaction) {
    ASSERT_EQ(SCardBeginTransaction(caller.card.hScard), SCARD_S_SUCCESS);
    caller.card.dwVersion = 3;
    EXPECT_EQ(caller.acquire(), ERROR_REVISION_MISMATCH);
    EXPECT_TRUE(reader->inTransaction());
    SCardEndTransaction(caller.card.hScard, SCARD_LEAVE_CARD);
    EXPECT_FALSE(reader->inTransaction());
}

// The card is held for the whole acquisition, unless the settings leave that to the caller.
TEST(AcquireTransaction, WaitsForTheCardUnlessTheSettingsSayNot) {
    const auto reader = sim::plugReader(sim::Variant::plus(), {.transactionWait = std::chrono::milliseconds(50)});
    const sim::Connection other(*reader);
    ASSERT_EQ(SCardBeginTransaction(other.handle()), SCARD_S_SUCCESS);
    const sim::Connection own(*reader);
    Provider server;
    server.card.hScard = own.handle();
    EXPECT_EQ(server.acquire(kServerMode), SCARD_E_SHARING_VIOLATION);

    setSetting("DisableMDTransaction", 1);
    EXPECT_EQ(server.acquire(kServerMode), kOk);
    SCardEndTransaction(other.handle(), SCARD_LEAVE_CARD);
}

TEST_F(AcquireContext, ForeignAtrIsRefusedWithoutAToken) {
    Bytes atr = caller.connection->atr();
    atr.back() ^= 0xFF;
    caller.card.pbAtr = atr.data();
    EXPECT_EQ(caller.acquire(), SCARD_E_UNKNOWN_CARD);
    EXPECT_EQ(caller.card.pvVendorSpecific, nullptr);
}

TEST_F(AcquireContext, DeleteContextWantsABoundRecord) {
    ASSERT_EQ(server.acquire(kServerMode), kOk);
    const PFN_CARD_DELETE_CONTEXT deleteContext = server.card.pfnCardDeleteContext;
    EXPECT_EQ(Code{deleteContext(nullptr)}, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(server.release(), kOk);
    EXPECT_EQ(server.release(), SCARD_E_INVALID_PARAMETER);
}

// The contexts of one process share its lock of each reader, which lives in the process's memory: binding leaves no
// object that another program could open.
TEST_F(AcquireContext, TheSlotLockIsNoObjectOfTheSystem) {
    const std::string name = std::to_string(GetCurrentProcessId()) + "_Server Mode";
    Provider second;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(server.acquire(kServerMode), kOk);
        ASSERT_EQ(second.acquire(kServerMode), kOk);
        EXPECT_FALSE(UniqueHandle(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str())));
        EXPECT_EQ(server.release(), kOk);
        EXPECT_EQ(second.release(), kOk);
    }
}

int WINAPI noMessageBox(HWND, const char*, const char*, UINT) {
    return IDOK;
}

BOOL WINAPI noDump(HANDLE, DWORD, HANDLE, int, void*, void*, void*) {
    return TRUE;
}

// No exception leaves an entry point: the process ends, and says why.
TEST_F(AcquireContext, FaultInsideAnEntryPointEndsTheProcess) {
    ASSERT_EQ(server.acquire(kServerMode), kOk);
    const HMODULE driver = GetModuleHandleW(checkedDllPath().c_str());
    const ImportPatch box("MessageBoxA", noMessageBox, driver);
    const ExportPatch dump("dbghelp.dll", "MiniDumpWriteDump", noDump);

    CARD_DATA bogus = server.card;
    bogus.pvVendorSpecific = reinterpret_cast<void*>(8);
    EXPECT_EXIT(server.card.pfnCardDeleteContext(&bogus), ExitedWithCode(-1), "");

    const fs::path textFile = [] {
        for (const auto& entry : fs::recursive_directory_iterator(sandboxFolder())) {
            if (entry.path().filename().string().starts_with("kvl_assert_")) return entry.path();
        }
        return fs::path();
    }();
    ASSERT_FALSE(textFile.empty());
    EXPECT_THAT(readText(textFile), ContainsRegex("^Unexpected exception\\.\r\n\r\nProcess: \\d+\r\nThread: \\d+\r\n"
                                                  "Function: CardDeleteContext\r\n$"));
}

}  // namespace

// A reader that answers no control code, or an empty list of features, has no pin pad: the card works in it.
class ReadersWithoutFeatures : public CardTest {};

TEST_F(ReadersWithoutFeatures, HoldACardThatWorks) {
    const struct {
        const char* what;
        std::function<void(Bytes&)> alter;
    } cases[] = {
        {"no control code", {}},
        {"an empty list", [](Bytes& answer) { answer.clear(); }},
        {"an entry of two bytes", [](Bytes& answer) { answer = {0x06, 0x02, 0x31, 0x36}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.alter) {
            provider.reset();
            reader = sim::plugReader(sim::Variant::plus());
            reader->inject({.kind = sim::Fault::Kind::AlteredAnswer,
                            .when = [](const sim::Exchange& exchange) { return exchange.controlCode == 0x313520; },
                            .alter = c.alter});
            provider = anotherContext();
        } else {
            bind(sim::Variant::plus(), {.kind = sim::ReaderKind::Bare});
        }
        EXPECT_EQ(provider->login(ROLE_USER), kOk);
        EXPECT_EQ(reader->pendingFaults(), 0U);
    }
}
