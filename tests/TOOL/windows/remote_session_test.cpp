#include "windows/remote_session.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <optional>

#include "TOOL/base/owner.h"
#include "TOOL/windows/fake_windows.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "windows/object_security.h"
#include "windows/process.h"
#include "windows/session_api.h"

namespace {

// What a source of session facts answers; nothing means that the query fails.
struct Answers {
    std::optional<std::string> protocol;
    std::optional<std::string> name;
};

const std::string kRdp("\2\0", 2);
const std::string kConsole("\0\0", 2);

Answers native;
Answers citrix;
int answersInUse = 0;

template <Answers& Source>
BOOL WINAPI querySession(HANDLE, DWORD, WTS_INFO_CLASS info, char** data, DWORD* size) {
    auto& answer = info == WTSClientName ? Source.name : Source.protocol;
    if (!answer) return FALSE;
    *data = answer->data();
    *size = answer->size();
    ++answersInUse;
    return TRUE;
}

void WINAPI freeAnswer(void*) {
    --answersInUse;
}

BOOL WINAPI tokenOfSession3(HANDLE, TOKEN_INFORMATION_CLASS info, void* value, DWORD, DWORD*) {
    *static_cast<DWORD*>(value) = 3;
    return info == TokenSessionId;
}

std::vector<std::wstring> librariesTried;
std::wstring citrixLibrary;
int nativeLoads = 0;

HMODULE WINAPI loadWithCitrix(const wchar_t* path) {
    if (std::wstring_view(path).ends_with(L"wtsapi32.dll")) {
        ++nativeLoads;
    } else {
        librariesTried.emplace_back(path);
    }
    return LoadLibraryExW(path == citrixLibrary ? L"version.dll" : path, nullptr, 0);
}

// The session functions are chosen once in a process, and the switch of the reader names goes off there for good: each
// test runs in a new process.
class RemoteSession : public AttachedTest {
protected:
    RemoteSession() {
        exports.set("WTSQuerySessionInformationA", querySession<native>);
        exports.set("WFQuerySessionInformationA", querySession<citrix>);
        exports.set("WTSFreeMemory", freeAnswer);
        exports.set("WFFreeMemory", freeAnswer);
        SetEnvironmentVariableA("ProgramFiles(x86)", "C:\\Programs");
    }
    ~RemoteSession() override { EXPECT_EQ(answersInUse, 0); }

    FakeExports exports;
    ImportPatch loader{"LoadLibraryW", loadWithCitrix};
    ClientName name;
};

TEST_F(RemoteSession, NeedsBothAProtocolAndAClientName) {
    if (!inNewProcess()) return;
    const struct {
        uint32_t session;
        Answers answers;
        std::string expectedName;
    } cases[] = {
        {3, {kRdp, "PC1"}, "PC1"}, {3, {kRdp, std::string(400, 'x')}, std::string(259, 'x')},
        {0, {kRdp, "PC1"}, ""},    {3, {kConsole, "PC1"}, ""},
        {3, {kRdp, ""}, ""},       {3, {kRdp, std::nullopt}, ""},
        {3, {"\2", "PC1"}, ""},    {3, {std::nullopt, "PC1"}, ""},
    };
    for (const auto& [session, answers, expectedName] : cases) {
        native = answers;
        EXPECT_EQ(getSessionProtocol(session, name),
                  expectedName.empty() ? SessionProtocol::Local : SessionProtocol::Rdp);
        EXPECT_EQ(name.view(), expectedName);
    }
}

TEST_F(RemoteSession, RemoteCallersGetASuffixUntilALocalOneIsSeen) {
    if (!inNewProcess()) return;
    const ImportPatch token("GetTokenInformation", tokenOfSession3);
    native = {kRdp, "PC1"};
    for (int round = 0; round < 2; ++round) {
        const CallerIdentity caller = MakeUniqueReaderName();
        EXPECT_EQ(caller.extendedName.view(), "-0x00000003-PC1");
        EXPECT_EQ(caller.clientName.view(), "PC1");
        EXPECT_EQ(caller.sessionId, 3U);
        EXPECT_TRUE(caller.remote && caller.impersonating);
    }
    for (const std::string& protocol : {kConsole, kRdp}) {
        native.protocol = protocol;
        const CallerIdentity caller = MakeUniqueReaderName();
        EXPECT_TRUE(caller.extendedName.empty() && caller.clientName.empty());
        EXPECT_FALSE(caller.remote || caller.impersonating);
    }
}

TEST_F(RemoteSession, CitrixNamesASessionThatWindowsTakesForLocal) {
    if (!inNewProcess()) return;
    const std::filesystem::path programs = sandboxFolder() / "Programs";
    const std::filesystem::path installed = programs / "Citrix" / "System32";
    std::filesystem::create_directories(installed);
    const ScopeExit removed([&] { std::filesystem::remove_all(programs); });
    SetEnvironmentVariableW(L"ProgramFiles(x86)", programs.c_str());
    setRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Citrix\\PortICA\\Install", "Location", "C:\\Ica\\");
    citrixLibrary = L"C:\\Ica\\wfapi.dll";
    native = {kConsole, "NATIVE"};
    citrix.name = "THIN  ";
    EXPECT_EQ(getSessionProtocol(3, name), SessionProtocol::Ica);
    EXPECT_TRUE(isRemoteSession());
    EXPECT_EQ(getWtsClientName(3).view(), "THIN");
    EXPECT_TRUE(getWtsClientName(0).empty());
    EXPECT_THAT(librariesTried,
                testing::ElementsAre((installed / "wfapi64.dll").wstring(), (installed / "wfapi.dll").wstring(),
                                     L"C:\\Ica\\wfapi64.dll", citrixLibrary));
    citrix.name = "";
    EXPECT_EQ(getSessionProtocol(3, name), SessionProtocol::Local);
}

DWORD tokenError = ERROR_SUCCESS;
int tokenOpens = 0;

BOOL WINAPI refusedThreadToken(HANDLE, DWORD, BOOL, HANDLE*) {
    ++tokenOpens;
    SetLastError(tokenError);
    return FALSE;
}

// A thread without a token of its own has none as the process either; a refused one is asked for again.
TEST_F(RemoteSession, AThreadTokenIsAskedForAgainOnlyWhenRefused) {
    if (!inNewProcess()) return;
    const ImportPatch token("GetTokenInformation", tokenOfSession3);
    const ImportPatch threadToken("OpenThreadToken", refusedThreadToken);
    native = {kRdp, "PC1"};
    for (const auto& [error, opens] : {std::pair{ERROR_NO_TOKEN, 1}, {ERROR_ACCESS_DENIED, 2}}) {
        tokenError = error;
        tokenOpens = 0;
        EXPECT_EQ(MakeUniqueReaderName().extendedName.view(), "-0x00000003-PC1");
        EXPECT_EQ(tokenOpens, opens);
    }
}

const ImportPatch* tokenPatch = nullptr;
const ImportPatch* processTokenPatch = nullptr;
int processTokenOpens = 0;

// The process's own token is of session 3, and the client whom a thread serves is in session 5.
BOOL WINAPI sessionOfTokenKind(HANDLE token, TOKEN_INFORMATION_CLASS info, void* value, DWORD size, DWORD* needed) {
    const auto original = tokenPatch->original<decltype(GetTokenInformation)>();
    TOKEN_TYPE type{};
    if (DWORD typeSize = 0; info != TokenSessionId || !original(token, TokenType, &type, sizeof type, &typeSize)) {
        return original(token, info, value, size, needed);
    }
    *static_cast<DWORD*>(value) = type == TokenPrimary ? 3 : 5;
    return TRUE;
}

BOOL WINAPI countedProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    ++processTokenOpens;
    return processTokenPatch->original<decltype(OpenProcessToken)>()(process, access, token);
}

// A thread that serves nobody stands for the process, whose token is read once for every question about it; one that
// serves a client is asked at every call.
TEST_F(RemoteSession, AThreadThatServesAClientIsToldItsSessionAfterTheProcessWasRead) {
    if (!inNewProcess()) return;
    const ImportPatch session("GetTokenInformation", sessionOfTokenKind);
    tokenPatch = &session;
    const ImportPatch opens("OpenProcessToken", countedProcessToken);
    processTokenPatch = &opens;
    native = {kRdp, "PC1"};
    const auto suffix = [] { return std::string(MakeUniqueReaderName().extendedName.view()); };
    EXPECT_EQ(suffix(), "-0x00000003-PC1");
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    EXPECT_EQ(suffix(), "-0x00000005-PC1");
    ASSERT_TRUE(RevertToSelf());
    EXPECT_EQ(suffix(), "-0x00000003-PC1");
    EXPECT_TRUE(makePrivateSd());
    EXPECT_EQ(processTokenOpens, 1);
}

BOOL WINAPI refusedProcessToken(HANDLE, DWORD, HANDLE*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// A thread refused its own token asks for the process's as the client that it serves, who may be refused that too:
// what the process read of its token before does not stand for that client.
TEST_F(RemoteSession, AClientRefusedEveryTokenIsNotTakenForTheProcess) {
    if (!inNewProcess()) return;
    const ImportPatch session("GetTokenInformation", sessionOfTokenKind);
    tokenPatch = &session;
    native = {kRdp, "PC1"};
    EXPECT_EQ(MakeUniqueReaderName().extendedName.view(), "-0x00000003-PC1");
    {
        const ImportPatch threadToken("OpenThreadToken", refusedThreadToken);
        const ImportPatch processToken("OpenProcessToken", refusedProcessToken);
        tokenError = ERROR_ACCESS_DENIED;
        const CallerIdentity caller = MakeUniqueReaderName();
        EXPECT_TRUE(caller.extendedName.empty() && caller.clientName.empty());
        EXPECT_FALSE(caller.remote || caller.impersonating);
    }
    EXPECT_TRUE(MakeUniqueReaderName().extendedName.empty());
}

DWORD consoleSession = 3;

DWORD WINAPI activeConsoleSession() {
    return consoleSession;
}

// Whatever Windows' own query would answer for it, the console's session is local; Citrix may still name it.
TEST_F(RemoteSession, TheConsoleSessionIsLocalWithoutAskingWindows) {
    if (!inNewProcess()) return;
    const ImportPatch console("WTSGetActiveConsoleSessionId", activeConsoleSession);
    const ImportPatch token("GetTokenInformation", tokenOfSession3);
    native = {kRdp, "PC1"};
    EXPECT_EQ(getSessionProtocol(3, name), SessionProtocol::Local);
    EXPECT_TRUE(MakeUniqueReaderName().extendedName.empty());
    consoleSession = getSessionId();
    EXPECT_FALSE(isRemoteSession());
    EXPECT_EQ(nativeLoads, 0);

    EXPECT_EQ(getSessionProtocol(4, name), SessionProtocol::Rdp);
    EXPECT_EQ(name.view(), "PC1");
    EXPECT_EQ(getSessionProtocol(5, name), SessionProtocol::Rdp);
    EXPECT_EQ(nativeLoads, 1);
}

TEST_F(RemoteSession, CitrixNamesTheConsoleSession) {
    if (!inNewProcess()) return;
    const ImportPatch console("WTSGetActiveConsoleSessionId", activeConsoleSession);
    setRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Citrix\\PortICA\\Install", "Location", "C:\\Ica\\");
    citrixLibrary = L"C:\\Ica\\wfapi.dll";
    citrix.name = "THIN";
    EXPECT_EQ(getSessionProtocol(3, name), SessionProtocol::Ica);
    EXPECT_EQ(getWtsClientName(3).view(), "THIN");
    EXPECT_EQ(nativeLoads, 0);
    EXPECT_THAT(librariesTried, testing::ElementsAre(L"C:\\Ica\\wfapi64.dll", citrixLibrary));
}

// While the console is being switched no session has it, and Windows says so with the number that also stands for a
// caller whose session could not be told: that caller is asked about as any other.
TEST_F(RemoteSession, NoSessionIsTheConsoleWhileNoneIsAttached) {
    if (!inNewProcess()) return;
    const ImportPatch console("WTSGetActiveConsoleSessionId", activeConsoleSession);
    consoleSession = WTS_CURRENT_SESSION;
    native = {kRdp, "PC1"};
    for (const uint32_t session : {3U, static_cast<uint32_t>(WTS_CURRENT_SESSION)}) {
        EXPECT_EQ(getSessionProtocol(session, name), SessionProtocol::Rdp);
        EXPECT_EQ(name.view(), "PC1");
    }
}

std::vector<std::wstring> pathsLookedAt;
const ImportPatch* attributesPatch = nullptr;

DWORD WINAPI recordedAttributes(const wchar_t* path) {
    pathsLookedAt.emplace_back(path);
    return attributesPatch->original<decltype(GetFileAttributesW)>()(path);
}

// A folder whose name did not expand would be looked for in the current folder: neither the folder nor a library in it
// is looked at.
TEST_F(RemoteSession, CitrixIsFoundThroughHdxAndNeverByARelativePath) {
    if (!inNewProcess()) return;
    const ImportPatch attributes("GetFileAttributesW", recordedAttributes);
    attributesPatch = &attributes;
    SetEnvironmentVariableA("ProgramFiles(x86)", nullptr);
    setRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Citrix\\Install\\HDX", "BinFolder", "C:\\Hdx");
    citrixLibrary = L"C:\\Hdx\\wfapi64.dll";
    citrix.name = "THIN";
    EXPECT_EQ(getSessionProtocol(3, name), SessionProtocol::Ica);
    EXPECT_THAT(librariesTried, testing::ElementsAre(citrixLibrary));
    EXPECT_THAT(pathsLookedAt, testing::Each(testing::Not(testing::HasSubstr(L"Citrix"))));
}

std::vector<std::string> citrixKeysOpened;
const ImportPatch* keyPatch = nullptr;

LSTATUS WINAPI recordedKeyOpen(HKEY root, const char* path, DWORD options, REGSAM access, HKEY* key) {
    if (std::string_view(path).starts_with("SOFTWARE\\Citrix")) citrixKeysOpened.emplace_back(path);
    return keyPatch->original<decltype(RegOpenKeyExA)>()(root, path, options, access, key);
}

// Without Citrix's own key, neither of the two below it is looked for; the tests above find each of them.
TEST_F(RemoteSession, CitrixKeysAreLookedForOnlyBelowCitrixsOwn) {
    if (!inNewProcess()) return;
    const ImportPatch keys("RegOpenKeyExA", recordedKeyOpen);
    keyPatch = &keys;
    EXPECT_FALSE(citrixSessionQuery().available());
    EXPECT_THAT(citrixKeysOpened, testing::ElementsAre("SOFTWARE\\Citrix"));
}

}  // namespace
