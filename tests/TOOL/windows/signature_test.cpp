/*
 * Decides by its signers whether an add-on library may be loaded, and checks this with a copy of
 * version.dll at the add-on's path. A test fills the list of signatures; the fake verifier picks
 * one and hands out its address as the state, and the helper functions turn that into a
 * certificate with the wanted subject. Each opened state is counted and must be closed by the end
 * of the test. Other tests count the folders searched and follow how a bad signature is reported.
 */
#include "windows/signature.h"

#include <gmock/gmock.h>

#include "TOOL/windows/fake_windows.h"
#include "generated/build_keys.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "windows/folders.h"
#include "windows/system_library.h"
#include "windows/trust_request.h"

namespace {

namespace fs = std::filesystem;

// One of the signatures that the verifier finds on any file.
struct Signature {
    std::string subject;
    LONG verdict = ERROR_SUCCESS;
};

// The first is the primary signature and the rest are secondary. It must not be empty when the
// verifier is called, since the first entry is taken and the count is the size less one.
std::vector<Signature> signatures;
int openStates = 0;
bool fileWasWritable = false;

// Stands in for WinVerifyTrust, which is called once to verify and again to close the state that
// it left. The two calls move openStates up and down.
LONG WINAPI verifyTrust(HWND, GUID*, TrustRequest* request) {
    if (request->dwStateAction == WTD_STATEACTION_CLOSE) {
        --openStates;
        return ERROR_SUCCESS;
    }
    ++openStates;
    // Tries to open the file for writing in the middle of the check. This must fail: the caller
    // has to hold the file so that nobody can change it while it is examined.
    fileWasWritable = static_cast<bool>(fileHandle(CreateFileW(request->pFile->pcwszFilePath, GENERIC_WRITE,
                                                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)));
    SignatureSettings& settings = *request->signatureSettings;
    // Two signatures give a count of 1, and the caller then asks for the secondary one by its
    // index.
    if (settings.query == SignatureQuery::CountSecondary) settings.secondaryCount = signatures.size() - 1;
    Signature& signature = signatures.at(settings.query == SignatureQuery::VerifyByIndex ? settings.index : 0);
    // The address stays good until the state is closed, as the list is changed only between
    // checks.
    request->hWVTStateData = &signature;
    return signature.verdict;
}

// The structures are static because the caller follows the pointers after the return. Each call
// overwrites the signer of the one before.
CRYPT_PROVIDER_SGNR* WINAPI signerOf(const Signature* signature, DWORD, BOOL, DWORD) {
    static BYTE name[1024];
    static CERT_INFO info{.Subject = {.pbData = name}};
    static const CERT_CONTEXT context{.dwCertEncodingType = X509_ASN_ENCODING, .pCertInfo = &info};
    static CRYPT_PROVIDER_CERT certificate{.pCert = &context};
    static CRYPT_PROVIDER_SGNR signer{.pasCertChain = &certificate};
    // The size goes in as the room available and comes back as the encoded length, so it has to be
    // set anew at each call.
    info.Subject.cbData = sizeof name;
    EXPECT_TRUE(CertStrToNameA(X509_ASN_ENCODING, signature->subject.c_str(), CERT_X500_NAME_STR, nullptr, name,
                               &info.Subject.cbData, nullptr));
    return &signer;
}

class AddOnSignature : public testing::Test {
protected:
    AddOnSignature() {
        // The registry is filled before the attach, which reads the event log's switch.
        setRegistryDword(HKEY_LOCAL_MACHINE, kGeneralKey, "EnableLogEvents", 1);
        setRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillon\\Authentication", "Path", sandboxFolder().string());
        attachDriver();
        fs::create_directories(addOn.parent_path());
        // A real library is needed here, since an accepted add-on is then actually loaded.
        writeBytes(addOn, readBytes(fs::path(systemDirectory().view()) / "version.dll"));
    }
    ~AddOnSignature() override { EXPECT_EQ(openStates, 0); }

    // The functions are replaced together: the state is a pointer to a Signature, which only these
    // helpers can read.
    void useFakeVerifier() {
        exports.set("WinVerifyTrust", verifyTrust);
        exports.set("WTHelperProvDataFromStateData", +[](HANDLE state) { return state; });
        exports.set("WTHelperGetProvSignerFromChain", signerOf);
        exports.set(
            "WTHelperGetProvCertFromChain", +[](CRYPT_PROVIDER_SGNR* signer, DWORD) { return signer->pasCertChain; });
    }

    const fs::path addOn = sandboxFolder() / "KVL" / "x64" / "KVLPerfCounter.dll";
    FakeExports exports;
    SignatureStatus status{};
    Signers signers{};
};

TEST_F(AddOnSignature, OnlyOursOrMicrosoftsIsLoaded) {
    useFakeVerifier();
    const std::string former = kFormerPublisherName;
    // The signers of all signatures that verify are combined, and one accepted signer among them
    // is enough: Somebody with the publisher is loaded. If the publisher's signature has a bad
    // digest it does not count, and Somebody alone is refused. The former name is recognised with
    // differing endings, while the last company needs its exact name and country, in either order.
    const struct {
        std::vector<Signature> signatures;
        Signers signers;
        bool loaded;
    } cases[] = {
        {{{kPublisherSubject}}, Signers::Maker, true},
        {{{"C=US, CN=Microsoft Windows"}}, Signers::Microsoft, true},
        {{{"CN=Somebody"}}, Signers::Other, false},
        {{{"CN=" + former + " AG"}}, Signers::FormerCompany, false},
        {{{"CN=\"" + former + ", Inc.\""}}, Signers::FormerCompany, false},
        {{{"C=GB, CN=SentryBay Limited"}, {"CN=SentryBay Limited, C=GB"}}, Signers::SentryBay, false},
        {{{"C=GB, CN=SentryBay Limited Two"}, {"C=US, CN=SentryBay Limited"}}, Signers::Other, false},
        {{{"CN=Somebody"}, {kPublisherSubject}}, Signers::Other | Signers::Maker, true},
        {{{"CN=Somebody"}, {kPublisherSubject, TRUST_E_BAD_DIGEST}}, Signers::Other, false},
    };
    for (const auto& expected : cases) {
        signatures = expected.signatures;
        SCOPED_TRACE(signatures.back().subject);
        EXPECT_EQ(vxVerifyEmbeddedSignature(addOn.c_str(), status, signers), VXR_OK);
        EXPECT_EQ(status, SignatureStatus::Valid);
        EXPECT_EQ(signers, expected.signers);
        EXPECT_EQ(static_cast<bool>(loadPerfCounterDll()), expected.loaded);
        EXPECT_FALSE(fileWasWritable);
    }
}

const ImportPatch* fileOpenPatch = nullptr;
int addOnLooks = 0;

HANDLE WINAPI countAddOnLooks(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                              DWORD disposition, DWORD flags, HANDLE model) {
    // Only opens for reading count, which leaves out the verifier's own attempt to open the file
    // for writing.
    if (access == GENERIC_READ && std::wstring_view(path).ends_with(L"\\KVLPerfCounter.dll")) ++addOnLooks;
    return fileOpenPatch->original<decltype(CreateFileW)>()(path, access, share, security, disposition, flags, model);
}

// The library installed where Windows keeps its own, as the system's card drivers are; the name's case is another.
DWORD WINAPI nameTheLibraryInTheSystemFolder(HMODULE, wchar_t* name, DWORD size) {
    std::wstring path(systemDirectory().view());
    // The same folder spelled in capitals must still be recognised as the system folder.
    std::ranges::transform(path, path.begin(), towupper);
    path += L"\\QuillonMD.dll";
    // Needs room for the terminator too, which the returned length leaves out.
    if (size <= path.size()) return 0;
    *std::ranges::copy(path, name).out = L'\0';
    return static_cast<DWORD>(path.size());
}

TEST_F(AddOnSignature, IsLookedForOnceInAFolderThatLacksIt) {
    useFakeVerifier();
    signatures = {{kPublisherSubject}};
    const ImportPatch opens("CreateFileW", countAddOnLooks);
    fileOpenPatch = &opens;
    addOnLooks = 0;
    EXPECT_TRUE(loadPerfCounterDll());
    EXPECT_EQ(addOnLooks, 3);  // the system folder, the test program's and the installation's

    const ImportPatch own("GetModuleFileNameW", nameTheLibraryInTheSystemFolder);
    addOnLooks = 0;
    EXPECT_TRUE(loadPerfCounterDll());
    // The library's own folder is now the system folder, which lacked the add-on a moment ago, so
    // the three places come down to two looks.
    EXPECT_EQ(addOnLooks, 2);
    fs::remove(addOn);
    addOnLooks = 0;
    EXPECT_FALSE(loadPerfCounterDll());
    EXPECT_EQ(addOnLooks, 2);
}

// A file that was there and refused may be another by the next look: a folder is skipped only for a file it lacked.
TEST_F(AddOnSignature, IsCheckedAgainInAFolderWhereItWasRefused) {
    useFakeVerifier();
    signatures = {{"CN=Somebody"}};
    const ImportPatch opens("CreateFileW", countAddOnLooks);
    fileOpenPatch = &opens;
    // The library now lies in the add-on's folder, so its own folder and the installation's are
    // the same place.
    const ImportPatch own(
        "GetModuleFileNameW", +[](HMODULE, wchar_t* name, DWORD size) -> DWORD {
            const std::wstring path = (sandboxFolder() / "KVL" / "x64" / "QuillonMD.dll").wstring();
            if (size <= path.size()) return 0;
            *std::ranges::copy(path, name).out = L'\0';
            return static_cast<DWORD>(path.size());
        });
    addOnLooks = 0;
    EXPECT_FALSE(loadPerfCounterDll());
    EXPECT_EQ(addOnLooks, 3);  // the system folder, and the installation's twice
    EXPECT_EQ(openStates, 0);
}

std::string lastEvent;

BOOL WINAPI noteEvent(HANDLE, WORD, WORD, DWORD id, PSID, WORD, DWORD, const char** strings, void*) {
    // The second string of the event carries the status as eight digits.
    if (id == 0x4000010B) lastEvent = strings[1];
    return TRUE;
}

// The event log's switch is read at the attach.
TEST_F(AddOnSignature, AServiceReportsABadSignatureAndGoesOn) {
    if (!inNewProcess()) return;
    useFakeVerifier();
    // Services run in session 0, where nobody would see a message box. The object keeps the
    // pretence up until the test ends.
    const auto session = runInSession<0>();
    const ImportPatch events("ReportEventA", noteEvent);
    const std::pair<LONG, int> cases[] = {{TRUST_E_NOSIGNATURE, 2},         {TRUST_E_EXPLICIT_DISTRUST, 5},
                                          {TRUST_E_SUBJECT_NOT_TRUSTED, 6}, {CRYPT_E_SECURITY_SETTINGS, 7},
                                          {CERT_E_UNTRUSTEDROOT, 8},        {CRYPT_E_FILE_ERROR, 9}};
    for (const auto& [verdict, expected] : cases) {
        signatures = {{kPublisherSubject, verdict}};
        EXPECT_FALSE(loadPerfCounterDll());
        // Status 2 is expected as "00000002". Each case has another number, so an event left from
        // the round before cannot pass for a new one.
        EXPECT_EQ(lastEvent, "0000000" + std::to_string(expected));
    }
    fs::remove(addOn);
    // The call itself succeeds for a missing file; only the status tells that there was nothing to
    // examine.
    EXPECT_EQ(vxVerifyEmbeddedSignature(addOn.c_str(), status, signers), VXR_OK);
    EXPECT_EQ(status, SignatureStatus::FileMissing);
}

int WINAPI printMessageBox(HWND, const wchar_t* text, const wchar_t* title, UINT) {
    fprintf(stderr, "%ls: %ls", title, text);
    return fflush(stderr);
}

TEST_F(AddOnSignature, AnUnsignedFileEndsAUsersProcess) {
    const ImportPatch box("MessageBoxW", printMessageBox);
    // The fake verifier is not installed, so the system's own judges the unsigned copy. The
    // statement runs in a child process, whose exit leaves the tests running.
    EXPECT_EXIT(loadPerfCounterDll(), testing::ExitedWithCode(-1), "KVLPerfCounter.dll: The file was not signed");
    fs::remove(addOn);
    // A missing add-on is no reason to end the process: this call runs in the test's own process
    // and has to return.
    EXPECT_FALSE(loadPerfCounterDll());
}

TEST_F(AddOnSignature, NothingIsLoadedWithoutAVerifier) {
    // One missing helper is enough to make the check fail as a whole, and an unexamined file is
    // not loaded.
    exports.hide("WTHelperGetProvCertFromChain");
    EXPECT_EQ(vxVerifyEmbeddedSignature(addOn.c_str(), status, signers), CKR_FUNCTION_FAILED);
    EXPECT_EQ(status, SignatureStatus::NotExamined);
    EXPECT_FALSE(loadPerfCounterDll());
}

}  // namespace
