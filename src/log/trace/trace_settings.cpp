#include "log/trace/trace_settings.h"

#include <algorithm>

#include "TOOL/base/win32.h"

namespace {

constexpr char kLogKey[] = R"(SOFTWARE\Quillon\Authentication\KVL\Log)";

uint32_t readNumber(HKEY key, const char* name, uint32_t fallback) {
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegGetValueA(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS ? value
                                                                                                       : fallback;
}

}  // namespace

TraceSettings readTraceSettings() {
    TraceSettings settings;
    UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLogKey, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
        return settings;
    }
    const uint32_t enabled = readNumber(key.get(), "Enabled", 0);
    const uint32_t days = readNumber(key.get(), "Days", settings.days);
    const auto maxFileSize = static_cast<int32_t>(readNumber(key.get(), "MaxFileSize", settings.maxFileSize));
    settings.enabled = enabled != 0;
    settings.level = static_cast<int32_t>(readNumber(key.get(), "Level", 0));
    settings.maxFileSize = std::clamp<int32_t>(maxFileSize, kSmallestMaxFileSize, kLargestMaxFileSize);
    settings.flush = readNumber(key.get(), "Flush", 0) != 0;
    settings.days = days != 0 ? days : enabled;
    return settings;
}
