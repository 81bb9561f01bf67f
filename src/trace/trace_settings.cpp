#include "trace/trace_settings.h"

#include <algorithm>

#include "windows/registry.h"

namespace {

constexpr char kLogKey[] = R"(SOFTWARE\Quillon\Authentication\KVL\Log)";

uint32_t readNumber(const UniqueRegKey& key, const wchar_t* name, uint32_t fallback) {
    DWORD value = 0;
    return readRegistryDword(key, name, value) == ERROR_SUCCESS ? value : fallback;
}

}  // namespace

TraceSettings readTraceSettings() {
    TraceSettings settings;
    UniqueRegKey key;
    if (openRegistryKey(HKEY_LOCAL_MACHINE, kLogKey, key) != ERROR_SUCCESS) return settings;
    const uint32_t enabled = readNumber(key, L"Enabled", 0);
    const uint32_t days = readNumber(key, L"Days", settings.days);
    const auto maxFileSize = static_cast<int32_t>(readNumber(key, L"MaxFileSize", settings.maxFileSize));
    settings.enabled = enabled != 0;
    settings.level = static_cast<int32_t>(readNumber(key, L"Level", 0));
    settings.maxFileSize = std::clamp<int32_t>(maxFileSize, kSmallestMaxFileSize, kLargestMaxFileSize);
    settings.flush = readNumber(key, L"Flush", 0) != 0;
    settings.days = days != 0 ? days : enabled;
    return settings;
}
