// The cache folder is open to every user of the machine. What another account has written there, or holds locked,
// decides nothing in this process.
#include <aclapi.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sddl.h>
#include <winternl.h>

#include <gmock/gmock.h>

#include <chrono>

#include "cache/cache.h"
#include "cache/cache_file.h"
#include "cache/kept_image.h"
#include "support/accounts.h"
#include "support/attach.h"
#include "support/files.h"
#include "support/patch.h"
#include "tests/cache/card_values.h"

namespace {

namespace fs = std::filesystem;

const std::string kOtherUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

// A file with one entry, as anybody who knows the card can make one.
Bytes fileWithEntry(std::string_view name, std::string_view data) {
    const Bytes content =
        Bytes{lowByte(name.size() + 1), 0, 0, 0, lowByte(data.size()), 0, 0, 0} + ascii(name) + Bytes{0} + ascii(data);
    const Bytes key = toBytes(testMarker()) + toBytes(testSerial());
    const Bytes message = Bytes{2} + content;
    Bytes mac(20);
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(), nullptr);
    return hex("81 A5 F4 2D") + mac + content;
}

// Wine keeps no owner or access list for a file: it makes them up from the file's mode. A test says what they are.
std::string fileSecurity;

DWORD WINAPI securityOfFiles(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner, PSID* group,
                             PACL* list, PACL* labels, PSECURITY_DESCRIPTOR* descriptor) {
    static auto* const real = reinterpret_cast<decltype(&GetSecurityInfo)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("advapi32.dll"), "GetSecurityInfo")));
    if (type != SE_FILE_OBJECT) return real(object, type, wanted, owner, group, list, labels, descriptor);
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(fileSecurity.c_str(), SDDL_REVISION_1, &made, nullptr)) {
        return GetLastError();
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (owner != nullptr) GetSecurityDescriptorOwner(made, owner, &defaulted);
    if (list != nullptr) {
        *list = nullptr;
        GetSecurityDescriptorDacl(made, &present, list, &defaulted);
    }
    *descriptor = made;
    return ERROR_SUCCESS;
}

class CacheFileTrust : public AttachedTest {
protected:
    void SetUp() override { fs::create_directories(file().parent_path()); }

    // What a process that has read the file before keeps of it would stand for a file of any security, which only its
    // owner can change: each case is a process that reads the file for the first time.
    static std::string cachedValueInANewProcess() {
        cacheImagesFinal();
        return cachedValue();
    }

    // Where the driver looks for the card's file.
    static fs::path file() {
        PathString path;
        EXPECT_TRUE(cacheFilePath(testSerial(), path));
        return fs::path(path.c_str());
    }

    static std::string cachedValue() {
        VxCache cache;
        vxCacheInit(cache, CacheKind::Public, testSerial());
        vxCacheBeginTransaction(cache, testMarker());
        Buffer value;
        const VxResult result = vxCacheGet(cache, "fs_0003_data", value);
        (void)vxCacheEndTransaction(cache, testMarker());
        vxCacheFree(cache);
        return result == VXR_OK ? std::string(asText(value)) : "absent";
    }
};

// The PIN's policy among them: a forged entry would turn "ask for the PIN at every use" off.
TEST_F(CacheFileTrust, OnlyAFileThatNoOtherAccountCouldHaveWrittenIsRead) {
    const std::string own = ownUser();
    const struct {
        std::string security;
        bool trusted;
    } cases[] = {
        {"O:SYD:(A;;FA;;;SY)(A;;FR;;;WD)", true},
        {"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;WD)", true},
        {"O:" + own + "D:(A;;FA;;;" + own + ")(A;;FR;;;WD)", true},
        {"O:" + kOtherUser + "D:(A;;FA;;;" + kOtherUser + ")(A;;FR;;;WD)", false},
        {"O:SYD:(A;;FA;;;SY)(A;;FA;;;WD)", false},
        {"O:SYD:(A;;FA;;;SY)(A;;FW;;;S-1-5-32-545)", false},
        {"O:SY", false},
        {"D:(A;;FA;;;SY)(A;;FR;;;WD)", false},
    };
    const Bytes planted = fileWithEntry("fs_0003_data", "planted policy");
    const ImportPatch security("GetSecurityInfo", securityOfFiles);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.security);
        fileSecurity = c.security;
        writeBytes(file(), planted);
        EXPECT_EQ(static_cast<bool>(cacheFileOpen(testSerial(), CacheFileUse::Read)), c.trusted);
        EXPECT_EQ(static_cast<bool>(cacheFileOpen(testSerial(), CacheFileUse::Write)), c.trusted);
        EXPECT_EQ(cachedValueInANewProcess(), c.trusted ? "planted policy" : "absent");
        EXPECT_EQ(readBytes(file()), planted);
    }
}

// Whether the opening made the file is what the system answered to it: the checks of the file after it may leave the
// thread's last error as they like.
BOOL WINAPI fileInformationClearingTheLastError(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* out, DWORD size) {
    static auto* const real = reinterpret_cast<decltype(&GetFileInformationByHandleEx)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
    const BOOL answered = real(file, kind, out, size);
    if (answered) SetLastError(ERROR_SUCCESS);
    return answered;
}

TEST_F(CacheFileTrust, AFileThatWasThereIsCheckedWhateverTheCallsAfterItsOpeningLeave) {
    const Bytes planted = fileWithEntry("fs_0003_data", "planted policy");
    writeBytes(file(), planted);
    fileSecurity = "O:" + kOtherUser + "D:(A;;FA;;;" + kOtherUser + ")(A;;FR;;;WD)";
    const ImportPatch security("GetSecurityInfo", securityOfFiles);
    const ImportPatch information("GetFileInformationByHandleEx", fileInformationClearingTheLastError);
    EXPECT_FALSE(cacheFileOpen(testSerial(), CacheFileUse::Write));
    EXPECT_EQ(readBytes(file()), planted);
}

int securityReads = 0;

DWORD WINAPI countedSecurityOfFiles(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner,
                                    PSID* group, PACL* list, PACL* labels, PSECURITY_DESCRIPTOR* descriptor) {
    if (type == SE_FILE_OBJECT) ++securityReads;
    return securityOfFiles(object, type, wanted, owner, group, list, labels, descriptor);
}

// Every warm call opens the file: its owner and access list come from one reading of its security.
TEST_F(CacheFileTrust, AnOpeningReadsTheFilesSecurityOnce) {
    fileSecurity = "O:SYD:(A;;FA;;;SY)(A;;FR;;;WD)";
    writeBytes(file(), fileWithEntry("fs_0003_data", "policy"));
    const ImportPatch security("GetSecurityInfo", countedSecurityOfFiles);
    securityReads = 0;
    EXPECT_TRUE(cacheFileOpen(testSerial(), CacheFileUse::Read));
    EXPECT_EQ(securityReads, 1);
}

// Wine gives a new file an access list of its own making. This notes what the driver asked for.
std::string askedSecurity;
ExportPatch* createFilePatch = nullptr;

NTSTATUS NTAPI noteSecurity(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* object, IO_STATUS_BLOCK* status,
                            LARGE_INTEGER* size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                            void* extended, ULONG extendedSize) {
    const std::wstring_view name(object->ObjectName->Buffer, object->ObjectName->Length / sizeof(wchar_t));
    if (name.ends_with(L".cache") && object->SecurityDescriptor != nullptr) {
        char* text = nullptr;
        ConvertSecurityDescriptorToStringSecurityDescriptorA(object->SecurityDescriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr);
        askedSecurity = text != nullptr ? text : "";
        LocalFree(text);
    }
    return createFilePatch->original<decltype(noteSecurity)>()(file, access, object, status, size, attributes, share,
                                                               disposition, options, extended, extendedSize);
}

// Everybody may read a new file, and only its owner, the system and the administrators change it: every file that the
// process makes, also after the library let go of what it kept for them.
TEST_F(CacheFileTrust, ANewFileIsForOthersToReadOnly) {
    ExportPatch patch("ntdll.dll", "NtCreateFile", noteSecurity);
    createFilePatch = &patch;
    const ScopeExit unpatch([] { createFilePatch = nullptr; });
    for (const char* when : {"first", "next", "after the unload"}) {
        if (when == std::string_view("after the unload")) cacheFileFinal();
        askedSecurity.clear();
        fs::remove(file());
        ASSERT_TRUE(cacheFileOpen(testSerial(), CacheFileUse::Write)) << when;
        EXPECT_THAT(askedSecurity,
                    testing::StartsWith("D:P(A;;GA;;;" + ownUser() + ")(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;WD)"))
            << when;
    }
}

// Anybody may open the file for reading and lock its first byte for good.
TEST_F(CacheFileTrust, AFileLockedForGoodIsGivenUpOn) {
    ASSERT_TRUE(cacheFileOpen(testSerial(), CacheFileUse::Write));
    const UniqueHandle reader(CreateFileW(file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    OVERLAPPED atStart{};
    ASSERT_TRUE(LockFileEx(reader.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &atStart));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cacheFileOpen(testSerial(), CacheFileUse::Read));
    EXPECT_FALSE(cacheFileOpen(testSerial(), CacheFileUse::Write));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    ASSERT_TRUE(UnlockFile(reader.get(), 0, 0, 1, 0));
    EXPECT_TRUE(cacheFileOpen(testSerial(), CacheFileUse::Read));
}

}  // namespace
