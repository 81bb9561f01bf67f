// The PIN dialog that asks the holder for the signature PIN of a static-profile card, played through a real window:
// the holder types, cancels, mistypes, or finds the PIN locked; and the processes that must never show it.
#include <gmock/gmock.h>

#include <cstring>

#include "support/card_test.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/holder.h"
#include "support/patch.h"

#include <wincred.h>

namespace {

using testing::ElementsAre;

constexpr std::wstring_view kAskSignaturePin = L"Smart Card PIN: Enter the Digital Signature PIN.";

class PinPrompt : public CardTest {
protected:
    void SetUp() override {
        bind(sim::Variant::cc());
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
    }

    // Making a signature key needs the signature PIN, which nobody has given yet.
    Code makeSignatureKey() { return provider->generateKey(0, AT_SIGNATURE, 2048); }

    uint8_t signatureTriesLeft() const { return reader->card().pins.at(sim::kSignatureRole).triesLeft; }
};

TEST_F(PinPrompt, TheTypedPinLogsTheRoleIn) {
    const Holder holder({Holder::type(std::string(sim::kSignaturePin))});
    ASSERT_EQ(makeSignatureKey(), kOk);
    EXPECT_THAT(holder.seen(), ElementsAre(kAskSignaturePin));
    EXPECT_EQ(signatureTriesLeft(), 5);
    // The typed PIN stays with the context: the next key needs no second prompt.
    EXPECT_EQ(provider->generateKey(1, AT_SIGNATURE, 2048), kOk);
    EXPECT_EQ(holder.seen().size(), 1u);
}

TEST_F(PinPrompt, ACancelSendsNothingToTheCard) {
    const sim::CardImage before = reader->card();
    const Holder holder({Holder::cancel()});
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(), ElementsAre(kAskSignaturePin));
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

TEST_F(PinPrompt, AWrongPinIsExplainedWithTheTriesLeft) {
    sim::CardImage expected = reader->card();
    expected.pins.at(sim::kSignatureRole).triesLeft = 4;
    const Holder holder({Holder::type("11112222")});
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(),
                ElementsAre(kAskSignaturePin, L"PIN Error: You entered an incorrect PIN.\nNumber of retries: 4"));
    EXPECT_EQ(sim::differences(expected, reader->card()), "");
}

// More than the dialog takes is cut at its limit, and a PIN too long for the card costs no try: it is a wrong PIN.
TEST_F(PinPrompt, AnOverlongTextNeverReachesTheCard) {
    const sim::CardImage before = reader->card();
    const Holder holder({Holder::type(std::string(300, '7'))});
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(),
                ElementsAre(kAskSignaturePin, L"PIN Error: You entered an incorrect PIN.\nNumber of retries: 5"));
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

TEST_F(PinPrompt, ALockedPinOpensNoDialog) {
    sim::CardImage card = reader->card();
    card.pins.at(sim::kSignatureRole).triesLeft = 0;
    bind(card);
    ASSERT_EQ(provider->login(ROLE_USER), kOk);
    const Holder holder;
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(), ElementsAre(L"PIN Error: Digital Signature PIN is locked."));
}

// The dialog belongs to the program's own window, so that it stays in front of it; inside Java it belongs to nobody.
class PromptOwner : public PinPrompt {
protected:
    HWND makeProgramWindow() {
        window.reset(CreateWindowExW(0, L"STATIC", L"the program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                     nullptr, nullptr, nullptr, nullptr));
        return window.get();
    }

    Unique<HWND, DestroyWindow> window;
};

TEST_F(PromptOwner, IsTheProgramsWindow) {
    const HWND program = makeProgramWindow();
    const Holder holder;
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.owners(), ElementsAre(program));
}

// The window that the caller names for the card owns the dialog and its error box alike.
TEST_F(PromptOwner, IsTheWindowThatTheCallerNamed) {
    makeProgramWindow();
    const Unique<HWND, DestroyWindow> named(CreateWindowExW(0, L"STATIC", L"named", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                                            nullptr, nullptr, nullptr, nullptr));
    const HWND handle = named.get();
    Bytes value(sizeof handle);
    std::memcpy(value.data(), &handle, sizeof handle);
    ASSERT_EQ(provider->setProperty(L"Parent Window", value), kOk);
    const Holder holder({Holder::type("11112222")});
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(),
                ElementsAre(kAskSignaturePin, L"PIN Error: You entered an incorrect PIN.\nNumber of retries: 4"));
    EXPECT_THAT(holder.owners(), ElementsAre(handle, handle));
}

TEST_F(PromptOwner, IsNobodyInsideJava) {
    if (!runningAs("java.exe")) return;
    makeProgramWindow();
    const Holder holder;
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.owners(), ElementsAre(nullptr));
}

// What the driver asked of the credential prompt.
struct Asked {
    std::wstring user;
    std::wstring message;
    std::wstring caption;
    HWND parent = nullptr;
    DWORD flags = 0;
    int packings = 0;
};

// The Windows credential prompt, which Wine does not have: the test answers in its place.
class CredentialPrompt : public PinPrompt {
protected:
    static inline Asked asked;
    static inline DWORD answer = ERROR_SUCCESS;
    static inline std::vector<uint8_t*> answerBuffers;
    static inline bool answerWipedBeforeFree = false;

    virtual DWORD dialogType() const { return 1; }

    void SetUp() override {
        setSetting("DialogType", dialogType());
        PinPrompt::SetUp();
        asked = {};
        answerBuffers.clear();
        answerWipedBeforeFree = false;
    }

    // The first packing asks for more room than the driver gives, as a long name would.
    static BOOL WINAPI pack(DWORD, LPWSTR user, LPWSTR password, PBYTE packed, DWORD* size) {
        ++asked.packings;
        asked.user = user;
        EXPECT_EQ(std::wstring(password), L"");
        if (asked.packings == 1) {
            *size = 2000;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        EXPECT_GE(*size, 2000U);
        std::fill_n(packed, 16, 0xAB);
        *size = 16;
        return TRUE;
    }

    static DWORD WINAPI prompt(PCREDUI_INFOW info, DWORD, ULONG*, LPCVOID in, ULONG inSize, LPVOID* out, ULONG* outSize,
                               BOOL*, DWORD flags) {
        asked.message = info->pszMessageText;
        asked.caption = info->pszCaptionText;
        asked.parent = info->hwndParent;
        asked.flags = flags;
        EXPECT_EQ(inSize, 16U);
        EXPECT_EQ(static_cast<const uint8_t*>(in)[0], 0xAB);
        if (answer != ERROR_SUCCESS) return answer;
        auto* buffer = static_cast<uint8_t*>(CoTaskMemAlloc(64));
        std::fill_n(buffer, 64, 0x5A);
        answerBuffers.push_back(buffer);
        *out = buffer;
        *outSize = 64;
        return ERROR_SUCCESS;
    }

    static BOOL WINAPI unpack(DWORD, PVOID, DWORD, LPWSTR user, DWORD* userSize, LPWSTR, DWORD* domainSize,
                              LPWSTR password, DWORD* passwordSize) {
        wcscpy(user, asked.user.c_str());
        *userSize = static_cast<DWORD>(asked.user.size() + 1);
        *domainSize = 0;
        const std::wstring typed(sim::kSignaturePin.begin(), sim::kSignaturePin.end());
        wcscpy(password, typed.c_str());
        *passwordSize = static_cast<DWORD>(typed.size() + 1);
        return TRUE;
    }

    static void WINAPI freeTaskMemory(void* block) {
        if (std::ranges::find(answerBuffers, block) != answerBuffers.end()) {
            answerWipedBeforeFree = std::all_of(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + 64,
                                                [](uint8_t byte) { return byte == 0; });
        }
        CoTaskMemFree(block);
    }

    const ExportPatch packPatch{"credui.dll", "CredPackAuthenticationBufferW", &pack};
    const ExportPatch promptPatch{"credui.dll", "CredUIPromptForWindowsCredentialsW", &prompt};
    const ExportPatch unpackPatch{"credui.dll", "CredUnPackAuthenticationBufferW", &unpack};
    static HMODULE loadedDll() {
        loadedDriver();
        return GetModuleHandleW(checkedDllPath().c_str());
    }
    const ImportPatch freePatch{"CoTaskMemFree", &freeTaskMemory, loadedDll()};
};

TEST_F(CredentialPrompt, AsksUnderTheTokensLabelAndLogsTheRoleIn) {
    answer = ERROR_SUCCESS;
    ASSERT_EQ(makeSignatureKey(), kOk);
    EXPECT_EQ(asked.packings, 2);
    // The label of a card without one of its own, without the blanks that pad it.
    EXPECT_THAT(asked.user, testing::StartsWith(L"Card #"));
    EXPECT_NE(asked.user.back(), L' ');
    EXPECT_EQ(asked.message, L"Enter the Digital Signature PIN.");
    EXPECT_EQ(asked.caption, L"Smart Card PIN:");
    EXPECT_EQ(asked.parent, nullptr);
    EXPECT_EQ(asked.flags, static_cast<DWORD>(CREDUIWIN_GENERIC | CREDUIWIN_IN_CRED_ONLY));
    EXPECT_TRUE(answerWipedBeforeFree);
}

TEST_F(CredentialPrompt, ACancelSendsNothingToTheCard) {
    answer = ERROR_CANCELLED;
    const sim::CardImage before = reader->card();
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(asked.message, L"Enter the Digital Signature PIN.");
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

// A packaged app cannot show the driver's dialog, so it gets the credential prompt unless a dialog type is set. The
// driver asks once in a process whether it is packaged, so each case runs in a process of its own.
struct PromptChoice {
    const char* name;
    DWORD dialogType;
    bool packaged;
    bool credentialPrompt;
};

class PromptChoiceByProcess : public CredentialPrompt, public testing::WithParamInterface<PromptChoice> {
protected:
    DWORD dialogType() const override { return GetParam().dialogType; }

    static LONG WINAPI packageName(UINT32* length, PWSTR name) {
        if (!packaged) return APPMODEL_ERROR_NO_PACKAGE;
        const std::wstring_view full = L"Quillon.TestApp_1.0.0.0_x64__8wekyb3d8bbwe";
        if (name == nullptr || *length <= full.size()) {
            *length = static_cast<UINT32>(full.size() + 1);
            return ERROR_INSUFFICIENT_BUFFER;
        }
        std::ranges::copy(full, name);
        name[full.size()] = L'\0';
        return ERROR_SUCCESS;
    }

    static inline bool packaged = false;
    const ExportPatch package{"kernel32.dll", "GetCurrentPackageFullName", &packageName};
};

TEST_P(PromptChoiceByProcess, AsksThroughOneOfThem) {
    if (!runningAs("signing-app.exe")) return;
    packaged = GetParam().packaged;
    answer = ERROR_CANCELLED;
    const Holder holder;
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(!asked.message.empty(), GetParam().credentialPrompt);
    EXPECT_EQ(!holder.seen().empty(), !GetParam().credentialPrompt);
}

INSTANTIATE_TEST_SUITE_P(, PromptChoiceByProcess,
                         testing::Values(PromptChoice{"Desktop", 0, false, false},
                                         PromptChoice{"Packaged", 0, true, true},
                                         PromptChoice{"Configured", 1, false, true},
                                         PromptChoice{"OtherType", 2, true, false}),
                         [](const testing::TestParamInfo<PromptChoice>& info) { return std::string(info.param.name); });

// Logon, LSA and service processes have nobody to ask.
class PinPromptInSystemProcess : public PinPrompt, public testing::WithParamInterface<const char*> {};

TEST_P(PinPromptInSystemProcess, ShowsNoWindow) {
    if (!runningAs(GetParam())) return;
    const Holder holder({Holder::type(std::string(sim::kSignaturePin))});
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(, PinPromptInSystemProcess,
                         testing::Values("lsass.exe", "winlogon.exe", "LogonUI.exe", "svchost.exe"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

}  // namespace
