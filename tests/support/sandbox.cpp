#include "support/sandbox.h"

#include <set>
#include <string_view>

#include "cache/kept_image.h"
#include "support/win32_error.h"

extern "C" LONG NTAPI NtDeleteKey(HANDLE key);

namespace {

namespace fs = std::filesystem;

constexpr char kSandboxVariable[] = "QUILLON_TEST_SANDBOX";
constexpr char kFolderVariable[] = "QUILLON_TEST_FOLDER";
constexpr char kGeneralKey[] = R"(SOFTWARE\Quillon\Authentication\KVL\General)";

std::string variable(const char* name) {
    char value[MAX_PATH] = "";
    GetEnvironmentVariableA(name, value, sizeof value);
    return value;
}

std::string currentSandbox() {
    return variable(kSandboxVariable);
}

std::string uniqueName() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(now.QuadPart);
}

// The private folder of the test program and its children, made with the first sandbox and removed when the program
// ends.
class ProcessFolder {
public:
    static ProcessFolder& get() {
        static ProcessFolder folder;
        return folder;
    }

    void make() {
        if (!variable(kFolderVariable).empty()) return;
        SetEnvironmentVariableA(kFolderVariable, (R"(C:\sandboxes\)" + uniqueName()).c_str());
        owner_ = true;
        fs::create_directories(sandboxFolder());
    }

    void keep(const std::set<fs::path>& folders) { kept_.insert(folders.begin(), folders.end()); }

    // Whatever a test left goes, but for the folders that are kept.
    void empty() const { emptyFolder(sandboxFolder()); }

    ~ProcessFolder() {
        if (!owner_) return;
        std::error_code filesStillOpen;
        fs::remove_all(sandboxFolder(), filesStillOpen);
    }

private:
    void emptyFolder(const fs::path& folder) const {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
            if (kept_.contains(entry.path())) {
                emptyFolder(entry.path());
            } else {
                std::error_code filesStillOpen;
                fs::remove_all(entry.path(), filesStillOpen);
            }
        }
    }

    bool owner_ = false;
    std::set<fs::path> kept_;
};

std::set<fs::path> foldersIn(const fs::path& folder) {
    std::set<fs::path> folders;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_directory(error)) folders.insert(entry.path());
    }
    return folders;
}

// Below HKEY_USERS, which stays as it is while the other two roots are overridden.
std::string keyOf(const std::string& sandbox) {
    return R"(.Default\Sandboxes\)" + sandbox;
}

UniqueRegKey createKey(HKEY root, const std::string& path, DWORD options = 0) {
    HKEY key = nullptr;
    requireStatus(RegCreateKeyExA(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  "creating " + path);
    return UniqueRegKey(key);
}

// CryptoAPI finds its providers in the machine's registry, so that one key leads back to the real one.
UniqueRegKey linkProviders() {
    constexpr std::wstring_view kTarget = LR"(\Registry\Machine\Software\Microsoft\Cryptography)";
    createKey(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Microsoft)");
    UniqueRegKey link = createKey(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Microsoft\Cryptography)", REG_OPTION_CREATE_LINK);
    requireStatus(RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                                 reinterpret_cast<const BYTE*>(kTarget.data()), kTarget.size() * sizeof(wchar_t)),
                  "linking CryptoAPI's providers");
    return link;
}

// A copy, unlike a link, is the test's own to change.
void copyHostCredentials(const std::string& sandbox) {
    UniqueRegKey stored;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHostCredentialsKey, 0, KEY_READ, stored.put()) != ERROR_SUCCESS) return;
    const UniqueRegKey copy = createKey(HKEY_USERS, keyOf(sandbox) + "\\Machine\\" + kHostCredentialsKey);
    requireStatus(RegCopyTreeA(stored.get(), nullptr, copy.get()), "copying the host's credentials");
}

}  // namespace

Sandbox::Sandbox() : name_(currentSandbox()), owner_(name_.empty()) {
    if (owner_) {
        name_ = uniqueName();
        copyHostCredentials(name_);
    }
    requireStatus(RegOverridePredefKey(HKEY_LOCAL_MACHINE, createKey(HKEY_USERS, keyOf(name_) + "\\Machine").get()),
                  "overriding the machine's registry");
    requireStatus(RegOverridePredefKey(HKEY_CURRENT_USER, createKey(HKEY_USERS, keyOf(name_) + "\\User").get()),
                  "overriding the user's registry");
    if (owner_) create();
}

void Sandbox::create() {
    SetEnvironmentVariableA(kSandboxVariable, name_.c_str());
    providersLink_ = linkProviders();

    ProcessFolder::get().make();
    const std::string folder = sandboxFolder().string();
    SetEnvironmentVariableA("TEMP", folder.c_str());
    SetEnvironmentVariableA("TMP", folder.c_str());
    setRegistryString(HKEY_LOCAL_MACHINE, kGeneralKey, "TempDir", folder);
}

Sandbox::~Sandbox() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (!owner_) return;

    // The link goes first: deleting the tree would follow it.
    if (NtDeleteKey(providersLink_.get()) == 0) RegDeleteTreeA(HKEY_USERS, keyOf(name_).c_str());
    ProcessFolder::get().empty();
    // The files went behind the driver's back, uncounted: the next test starts as a process that has read none.
    cacheImagesFinal();
    SetEnvironmentVariableA(kSandboxVariable, nullptr);
}

fs::path sandboxFolder() {
    return variable(kFolderVariable);
}

void keepAttachedFolders() {
    ProcessFolder::get().keep(foldersIn(sandboxFolder()));
}

void setRegistryValue(HKEY root, const std::string& key, const std::string& name, DWORD type,
                      std::span<const uint8_t> data) {
    requireStatus(RegSetValueExA(createKey(root, key).get(), name.c_str(), 0, type, data.data(), data.size()),
                  "setting " + name);
}

void setRegistryDword(HKEY root, const std::string& key, const std::string& name, DWORD value) {
    setRegistryValue(root, key, name, REG_DWORD, {reinterpret_cast<const uint8_t*>(&value), sizeof value});
}

void setRegistryString(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    setRegistryValue(root, key, name, REG_SZ, {reinterpret_cast<const uint8_t*>(value.c_str()), value.size() + 1});
}

void setRegistryBinary(HKEY root, const std::string& key, const std::string& name, std::span<const uint8_t> value) {
    setRegistryValue(root, key, name, REG_BINARY, value);
}

void deleteRegistryValue(HKEY root, const std::string& key, const std::string& name) {
    requireStatus(RegDeleteKeyValueA(root, key.c_str(), name.c_str()), "deleting " + name);
}
