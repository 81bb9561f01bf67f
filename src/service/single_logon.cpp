#include "service/single_logon.h"

#include "PROPERTY/settings.h"
#include "TOOL/base/clock.h"
#include "TOOL/base/errors.h"
#include "TOOL/base/global_lock.h"
#include "TOOL/base/process_name.h"
#include "log/log.h"
#include "windows/process.h"
#include "windows/protected_buffer.h"

namespace {

constexpr char kModule[] = "SingleLogon";

// The last PIN from the service that the card refused, for each of a few slots. A program that serves the pipe in the
// service's place, or a service that forgets nothing, would otherwise have the same wrong PIN tried at every call until
// the card blocks it. Guarded by the global lock; the PINs lie in protected memory.
struct RefusedPin {
    FixedString<261> slot;
    ProtectedRecord* pin = nullptr;
};

constexpr size_t kRefusedSlots = 4;
constinit std::array<RefusedPin, kRefusedSlots> refusedPins{};
constinit size_t nextRefusedSlot = 0;

RefusedPin* refusedPinOf(std::string_view slotName) {
    for (RefusedPin& entry : refusedPins) {
        if (entry.pin != nullptr && entry.slot == slotName) return &entry;
    }
    return nullptr;
}

void forgetRefusal(RefusedPin& entry) {
    protBufFree(std::exchange(entry.pin, nullptr));
    entry.slot = {};
}

// Lends a kept record to the functions that take an owner, and takes it back.
class BorrowedBuffer : Pinned {
public:
    explicit BorrowedBuffer(ProtectedRecord* record) : buffer(record) {}
    ~BorrowedBuffer() { static_cast<void>(buffer.release()); }

    ProtectedBuffer buffer;
};

bool cardRefused(std::string_view slotName, ByteView pin) {
    const GlobalLockScope lock;
    const RefusedPin* entry = refusedPinOf(slotName);
    if (entry == nullptr) return false;
    SingleLogonPin refused;
    const BorrowedBuffer kept(entry->pin);
    return protBufRead(kept.buffer, refused) == VXR_OK && std::ranges::equal(refused.view(), pin);
}

void rememberRefusal(std::string_view slotName, ByteView pin) {
    ProtectedBuffer copy;
    if (protBufFromData(pin, copy) != VXR_OK) return;
    const GlobalLockScope lock;
    RefusedPin* entry = refusedPinOf(slotName);
    if (entry == nullptr) {
        entry = &refusedPins[nextRefusedSlot];
        nextRefusedSlot = (nextRefusedSlot + 1) % kRefusedSlots;
    }
    forgetRefusal(*entry);
    if (!entry->slot.assign(slotName)) return;
    entry->pin = copy.release();
}

void forgetRefusalOf(std::string_view slotName) {
    const GlobalLockScope lock;
    if (RefusedPin* entry = refusedPinOf(slotName)) forgetRefusal(*entry);
}

VxResult getSecurityToken(UniqueHandle& token) {
    LogScope log(kModule, __func__);
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, token.put()) ||
        OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) ||
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return log.leave(VXR_OK);
    }
    const DWORD error = GetLastError();
    return log.fail(win32ToError(error), "getSecurityToken fail", {logInt("rv", error)});
}

bool callerTakesPart() {
    return isSingleLogonOn() && !isElevatedToken();
}

// CKR_FUNCTION_FAILED, after clearing the PIN in the service, when its time is up.
VxResult checkAge(std::string_view slotName, int64_t storedAt) {
    const uint32_t timeout = propGetIntOrZero("SingleLogonTimeout");
    const int64_t now = std_time();
    if (timeout == 0 || storedAt + timeout >= now) return VXR_OK;
    logMessage("Timeout",
               {logInt("timer", storedAt), logInt("singleLogonTimeout", timeout), logInt("std_time()", now)});
    vxSingleLogonClearPin(slotName);
    return CKR_FUNCTION_FAILED;
}

VxResult fetchPin(std::string_view slotName, SingleLogonPin& pin) {
    uint32_t storedAt = 0;
    SingleLogonPin held;
    VX_TRY(srvGetSingleLogonPin(slotName, storedAt, held));
    VX_TRY(checkAge(slotName, storedAt));
    pin = held;
    return VXR_OK;
}

// The test tools try single logon without a service, on a slot that no reader has.
bool isSimulation(std::string_view slotName) {
    return slotName == "Simulation" &&
           (isProcessName("csptestsuite") || isProcessName("eecsptest") || isProcessName("kvltest"));
}

VxResult simulationPin(SingleLogonPin& pin) {
    Buffer configured;
    VX_TRY(vxPropGetStr("SingleLogonSimulationPin", configured));
    return pin.assign(configured) ? VXR_OK : CKR_BUFFER_TOO_SMALL;
}

void logRecords(const LogScope& log, std::span<const SingleLogonRecord> records) {
    constexpr std::array kOidNames = {"OID-00000000", "OID-00000001", "OID-00000002"};
    constexpr std::array kDataNames = {"data-00000000", "data-00000001", "data-00000002"};
    for (size_t i = 0; i < std::min(records.size(), kOidNames.size()); ++i) {
        log.addStruct("extUserNames",
                      {logString(kOidNames[i], records[i].oid), logBytes(kDataNames[i], records[i].data)});
    }
    log.add({logInt("extUserNamesLen", records.size())});
}

}  // namespace

bool isSingleLogonOn() {
    return propIsOn("SingleLogon");
}

bool isElevatedToken() {
    const LogScope log(kModule, __func__);
    UniqueHandle token;
    if (!isVistaOrLater() || getSecurityToken(token) != VXR_OK) return false;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size)) return false;
    if (type == TokenElevationTypeFull) log.message("Elevated token");
    return type == TokenElevationTypeFull;
}

VxResult vxSingleLogonCheck(std::string_view slotName) {
    LogScope log(kModule, __func__, {logString("slotName", slotName)}, LogLayer::Token);
    if (!callerTakesPart()) return log.leave(CKR_FUNCTION_FAILED);
    SingleLogonPin pin;
    return log.leave(fetchPin(slotName, pin));
}

VxResult vxSingleLogonGetPin(std::string_view slotName, SingleLogonPin& pin) {
    LogScope log(kModule, __func__, {logString("slotName", slotName)}, LogLayer::Token);
    if (!callerTakesPart()) return log.leave(CKR_FUNCTION_FAILED);
    VxResult result = fetchPin(slotName, pin);
    if (result == VXR_NO_SERVICE && isSimulation(slotName)) result = simulationPin(pin);
    if (result == VXR_OK && cardRefused(slotName, pin.view())) {
        pin = {};
        return log.fail(CKR_FUNCTION_FAILED, "The card has refused this PIN");
    }
    if (result == VXR_OK) log.add({logSecretBytes("pin", pin)});
    return log.leave(result);
}

VxResult vxSingleLogonSetPin(std::string_view slotName, ByteView pin, std::string_view sid,
                             std::span<const SingleLogonRecord> records) {
    LogScope log(kModule, __func__,
                 {logString("slotName", slotName), logSecretBytes("pin", pin), logString("sid", sid)}, LogLayer::Token);
    logRecords(log, records);
    if (!isSingleLogonOn() || (sid.empty() && isElevatedToken())) return log.leave(CKR_FUNCTION_FAILED);
    // A PIN that has just been entered may be the one that the card refused before: a PIN change can make it right.
    if (!pin.empty()) forgetRefusalOf(slotName);
    return log.leave(srvSetSingleLogonPin(slotName, sid, pin, records));
}

VxResult vxSingleLogonClearPin(std::string_view slotName) {
    LogScope log(kModule, __func__, {logString("slotName", slotName)}, LogLayer::Token);
    return log.leave(srvSetSingleLogonPin(slotName, {}, {}, {}));
}

void vxSingleLogonPinRefused(std::string_view slotName, ByteView pin) {
    LogScope log(kModule, __func__, {logString("slotName", slotName)}, LogLayer::Token);
    rememberRefusal(slotName, pin);
    log.leave(vxSingleLogonClearPin(slotName));
}

void vxSingleLogonFinal() {
    for (RefusedPin& entry : refusedPins) forgetRefusal(entry);
    nextRefusedSlot = 0;
}
