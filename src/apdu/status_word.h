// The status words that end a card's or reader's answer, and the results that they stand for.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/flags.h"
#include "TOOL/base/result.h"

// Any 16-bit value can arrive; these are the ones with a meaning here.
enum class Sw : uint16_t {
    None = 0,  // nothing has been answered
    Ok = 0x9000,
    GarbledOk = 0x6090,  // how some readers end a collected answer
    EndOfFile = 0x6282,
    Deactivated = 0x6283,
    AuthenticationFailed = 0x6300,
    NoTriesLeft = 0x63C0,     // 63Cx: x tries are left
    ExecutionError = 0x6400,  // from a pin pad: no PIN was given in time
    PinPadCancelled = 0x6401,
    PinPadMismatch = 0x6402,
    PinPadBadLength = 0x6403,
    NotTouched = 0x6500,
    SwysCancelled = 0x6553,
    WrongLength = 0x6700,
    ChannelNotSupported = 0x6881,
    SmNotSupported = 0x6882,
    SecurityNotSatisfied = 0x6982,
    AuthenticationBlocked = 0x6983,
    ReferenceDataUnusable = 0x6984,
    ConditionsNotSatisfied = 0x6985,
    CommandNotAllowed = 0x6986,
    AppletSelectionFailed = 0x6999,
    WrongData = 0x6A80,
    FunctionNotSupported = 0x6A81,
    FileNotFound = 0x6A82,
    RecordNotFound = 0x6A83,
    NotEnoughMemory = 0x6A84,
    WrongParameters = 0x6A86,
    ReferenceNotFound = 0x6A88,
    FileExists = 0x6A89,
    NameExists = 0x6A8A,
    PinPadBadParameter = 0x6B80,
    InsNotSupported = 0x6D00,
    ClaNotSupported = 0x6E00,
    NoDiagnosis = 0x6F00,
    ResetOrReselected = 0xFFFF,  // no card says this: it is the verdict of the applet check
};

// First bytes of the words whose second byte is a length.
inline constexpr uint8_t kSw1MoreData = 0x61;
inline constexpr uint8_t kSw1WrongLe = 0x6C;
inline constexpr uint8_t kSw1MoreDataGsm = 0x9F;

constexpr Sw makeSw(uint8_t first, uint8_t second) {
    return static_cast<Sw>(makeWord(first, second));
}

constexpr uint8_t sw1(Sw sw) {
    return highByte(valueOf(sw));
}

constexpr uint8_t sw2(Sw sw) {
    return lowByte(valueOf(sw));
}

// The x of 63Cx.
constexpr uint8_t swTriesLeft(Sw sw) {
    return sw2(sw) & 0x0F;
}

// 63C0 to 63CF.
constexpr bool swCountsTries(Sw sw) {
    return valueOf(sw) - swTriesLeft(sw) == valueOf(Sw::NoTriesLeft);
}

// Whether a card could have said it: a status word begins with 6X or 9X, but 60 is a procedure byte. Two bytes of
// data that an answer cut short on the way ends in are mostly none.
constexpr bool swIsCardWord(Sw sw) {
    const uint8_t first = sw1(sw);
    return (first > 0x60 && first <= 0x6F) || (first >= 0x90 && first <= 0x9F);
}

VxResult apduStatusToError(Sw sw);

// For the answers of pin pads, and of sign-what-you-see readers.
VxResult ppadStatusToError(Sw sw, bool isPlusCard);
VxResult swysStatusToError(Sw sw, bool isPlusCard);
