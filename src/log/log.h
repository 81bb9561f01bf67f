// The log calls. An operation opens a LogScope with its arguments, and every return goes through leave():
//
//     LogScope log("PCSC", __func__, {logInt("slot->index", slot.index), logSecretBytes("in", command)});
//     if (rv != SCARD_S_SUCCESS) return log.fail(recordScardError(rv), "SCardTransmit", {logHex("rv", rv)});
//     return log.leave(VXR_OK);
//
// The calls are cheap while logging is off, and none changes the thread's Windows last-error value.
#pragma once

#include <initializer_list>
#include <string_view>

#include "TOOL/base/bytes.h"
#include "TOOL/base/owner.h"
#include "TOOL/base/result.h"

enum class LogItemType : uint8_t {
    Decimal = 1,
    Hex = 3,
    String = 8,
    Bytes = 9,
    WideString = 10,
    Words = 11,
    WideAsAnsi = 101,
    Pointer = 102,
};

// One named value. It only points at its data, so it is made in the call that logs it.
struct LogItem {
    const char* name;
    LogItemType type;
    bool secret = false;  // enciphered in the trace
    uint32_t value = 0;
    ByteView data = {};  // without an address, it is logged as a null pointer
};

using LogItems = std::initializer_list<LogItem>;

// Any integer, bool or enum; its low 32 bits are logged.
template <typename Number>
constexpr LogItem logInt(const char* name, Number value) {
    return {.name = name, .type = LogItemType::Decimal, .value = static_cast<uint32_t>(value)};
}

template <typename Number>
constexpr LogItem logHex(const char* name, Number value) {
    return {.name = name, .type = LogItemType::Hex, .value = static_cast<uint32_t>(value)};
}

// A pointer or a handle.
template <typename Pointer>
LogItem logPtr(const char* name, Pointer value) {
    const auto address = __builtin_bit_cast(uintptr_t, value);
    return {.name = name, .type = LogItemType::Pointer, .value = static_cast<uint32_t>(address)};
}

inline LogItem logString(const char* name, std::string_view text) {
    return {.name = name, .type = LogItemType::String, .data = asBytes(text)};
}

inline LogItem logString(const char* name, const char* text) {
    return logString(name, text ? std::string_view(text) : std::string_view());
}

inline LogItem logWideString(const char* name, const wchar_t* text) {
    const size_t size = text ? std::wstring_view(text).size() * sizeof(wchar_t) : 0;
    return {.name = name, .type = LogItemType::WideAsAnsi, .data = {reinterpret_cast<const uint8_t*>(text), size}};
}

constexpr LogItem logBytes(const char* name, ByteView bytes) {
    return {.name = name, .type = LogItemType::Bytes, .data = bytes};
}

// These two are the only way in which a PIN, a key or private data may be logged.
constexpr LogItem logSecretBytes(const char* name, ByteView bytes) {
    return {.name = name, .type = LogItemType::Bytes, .secret = true, .data = bytes};
}

inline LogItem logSecretString(const char* name, std::string_view text) {
    return {.name = name, .type = LogItemType::String, .secret = true, .data = asBytes(text)};
}

inline constexpr int32_t kLogLevelDetail = -1;
inline constexpr int32_t kLogLevelNormal = 0;

// Names an open call record; 0 when the call is not logged.
using LogHandle = uint64_t;

// Kept with the function's name in the trace, so that a reader can filter by layer.
enum class LogLayer : uint8_t { Other = 0, Token = 1, Cache = 8 };

// The call record of one operation. The trace stores each distinct name and message text once, so keep values out of
// them.
class LogScope : Pinned {
public:
    LogScope(const char* module, const char* function, LogItems arguments = {}, LogLayer layer = LogLayer::Other,
             int32_t level = kLogLevelNormal);

    // Closes the record of a function that has no result.
    ~LogScope();

    // Items that go out with the next message, or with the result. A call record that opens first drops them.
    void add(LogItems items) const;

    // A record's fields, as one item.
    void addStruct(const char* name, LogItems fields) const;

    void message(const char* text, LogItems items = {}) const;

    // A message that is still written when the trace is limited to errors.
    void error(const char* text, LogItems items = {}) const;

    // Closes the record and hands the result back.
    VxResult leave(VxResult result);

    // Says why, then leaves.
    VxResult fail(VxResult result, const char* text, LogItems items = {}) {
        message(text, items);
        return leave(result);
    }

private:
    LogHandle handle_ = 0;
};

// A message from a step that has no call record of its own. It appears inside the record of its caller.
void logMessage(const char* text, LogItems items = {});

// The lowest level that is written; INT32_MAX while logging is off.
int32_t logGetLevel();

// Switches the calling thread's log on or off, and returns its previous state.
bool logEnableThread(bool enabled);
