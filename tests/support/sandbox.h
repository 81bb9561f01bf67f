// Every test runs in a sandbox, which the test program's main opens: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are
// private and empty (but for CryptoAPI's providers and the host's credentials), and so is the temporary folder.
// Child processes share it.
//
// The driver learns its temporary folder once in a process and makes its own folders in it when it is attached, so the
// folder is one for the whole test program: each test leaves it as the driver made it, without files.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "TOOL/base/win32.h"

// Below HKEY_LOCAL_MACHINE. A sandbox starts with a copy of the development set in the Wine prefix.
inline constexpr char kHostCredentialsKey[] = R"(SOFTWARE\Quillon\Authentication\KVL\HostCredentials)";

class Sandbox : Pinned {
public:
    // Joins the sandbox of the parent process when there is one, so a host program starts with `Sandbox sandbox;`.
    Sandbox();
    ~Sandbox();

private:
    void create();

    std::string name_;
    bool owner_ = false;
    UniqueRegKey providersLink_;
};

// The private folder. %TEMP% and the driver's "TempDir" name it, so the log folder is made in it.
std::filesystem::path sandboxFolder();

// Called once the driver is attached: the folders now in the private folder outlive the test, emptied, for the driver
// made its own there and makes them no more in this process.
void keepAttachedFolders();

// `root` is HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER. Missing keys are created.
void setRegistryValue(HKEY root, const std::string& key, const std::string& name, DWORD type,
                      std::span<const uint8_t> data);
void setRegistryDword(HKEY root, const std::string& key, const std::string& name, DWORD value);
void setRegistryString(HKEY root, const std::string& key, const std::string& name, const std::string& value);
void setRegistryBinary(HKEY root, const std::string& key, const std::string& name, std::span<const uint8_t> value);
void deleteRegistryValue(HKEY root, const std::string& key, const std::string& name);
