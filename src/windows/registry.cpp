#include "windows/registry.h"

#include "windows/process.h"

LSTATUS openRegistryKey(HKEY root, const char* path, UniqueRegKey& key) {
    return RegOpenKeyExA(root, path, 0, KEY_READ | registryViewFlag(), key.put());
}

LSTATUS readRegistryPath(const UniqueRegKey& key, const wchar_t* name, WidePathString& path) {
    WidePathString text;
    DWORD size = text.room().size_bytes();
    const LSTATUS status = RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, text.room().data(), &size);
    if (status == ERROR_SUCCESS) path = text;
    return status;
}

LSTATUS readRegistryDword(const UniqueRegKey& key, const wchar_t* name, DWORD& value) {
    DWORD number = 0;
    DWORD size = sizeof number;
    const LSTATUS status = RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_DWORD, nullptr, &number, &size);
    if (status == ERROR_SUCCESS) value = number;
    return status;
}

WidePathString readMachinePath(const char* keyPath, const wchar_t* name) {
    UniqueRegKey key;
    WidePathString path;
    const bool found = openRegistryKey(HKEY_LOCAL_MACHINE, keyPath, key) == ERROR_SUCCESS &&
                       readRegistryPath(key, name, path) == ERROR_SUCCESS;
    return found ? path : WidePathString();
}
