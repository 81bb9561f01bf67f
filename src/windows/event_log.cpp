#include "windows/event_log.h"

#include "TOOL/base/card_ids.h"
#include "TOOL/base/flags.h"
#include "TOOL/base/hex.h"
#include "TOOL/base/strings.h"
#include "windows/folders.h"
#include "windows/log_module.h"
#include "windows/registry.h"

namespace {

constexpr auto kEventNotWritten = static_cast<VxResult>(E_FAIL);

constinit DWORD eventsEnabled = 0;

FixedString<sizeof(CardSerial) + 1> serialText(ByteView serial) {
    const std::string_view text = asText(serial);
    FixedString<sizeof(CardSerial) + 1> cut;
    cut.appendCut(text.substr(0, text.find(' ')));
    return cut;
}

}  // namespace

void initEventLogger() {
    LogScope log(kWindowsLogModule, __func__);
    eventsEnabled = 0;
    UniqueRegKey key;
    LSTATUS rv = openRegistryKey(HKEY_LOCAL_MACHINE, kGeneralKey, key);
    if (rv != ERROR_SUCCESS) rv = openRegistryKey(HKEY_CURRENT_USER, kGeneralKey, key);
    if (rv != ERROR_SUCCESS) {
        log.message("initEventLogger RegOpenKeyExA failed with error ", {logHex("rv", rv)});
        return;
    }
    rv = readRegistryDword(key, L"EnableLogEvents", eventsEnabled);
    if (rv != ERROR_SUCCESS) log.message("EnableLogEvents RegQueryValueExA(Path) error", {logHex("rv", rv)});
}

VxResult LogEvent(EventCategory category, EventId id, ByteView serial, VxResult result, ByteView record) {
    LogScope log(kWindowsLogModule, __func__);
    if (eventsEnabled == 0 || result == CKR_FUNCTION_CANCELED) return log.leave(VXR_OK);

    const auto serialNumber = serialText(serial);
    const RecordHex data = hexOfRecord(record);
    FixedString<sizeof "ffffffff"> resultText;
    if (!strPrintf(resultText, "%08x", result)) return log.leave(kEventNotWritten);
    std::array strings{serialNumber.c_str(), resultText.c_str(), data.c_str()};

    const Unique<HANDLE, DeregisterEventSource> source(RegisterEventSourceA(nullptr, "KVL"));
    if (!source) {
        return log.fail(kEventNotWritten, "RegisterEventSource failed", {logHex("GetLastError()", GetLastError())});
    }
    if (!ReportEventA(source.get(), result == VXR_OK ? EVENTLOG_SUCCESS : EVENTLOG_ERROR_TYPE, valueOf(category),
                      valueOf(id), nullptr, strings.size(), 0, strings.data(), nullptr)) {
        return log.fail(kEventNotWritten, "ReportEvent failed", {logHex("GetLastError()", GetLastError())});
    }
    return log.leave(VXR_OK);
}

RecordHex hexOfRecord(ByteView record) {
    constexpr size_t kHeaderSize = 2;
    RecordHex text;
    if (record.size() < kHeaderSize) return text;
    return hexEncode(atMost(record.subspan(kHeaderSize), record[1]), text) == VXR_OK ? text : RecordHex();
}
