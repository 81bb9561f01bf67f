#include "reader/exchange_log.h"

#include <windows.h>

namespace sim {

std::string environmentVariable(const char* name) {
    std::string value(GetEnvironmentVariableA(name, nullptr, 0), '\0');
    if (!value.empty()) value.resize(GetEnvironmentVariableA(name, value.data(), value.size()));
    return value;
}

void logExchange(const Exchange& exchange) {
    const std::string path = environmentVariable("QUILLON_SIM_LOG");
    if (path.empty()) return;
    const HANDLE file =
        CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // One write for each line, so that the lines of several processes do not mix.
    const std::string line = toHex(exchange.command) + ' ' + toHex(exchange.answer) + '\n';
    DWORD written = 0;
    WriteFile(file, line.data(), line.size(), &written, nullptr);
    CloseHandle(file);
}

}  // namespace sim
