// The reader as the engine sees it, and the driver through which commands reach it. The library never connects to a
// card itself: it works on the handles that its caller supplied.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/result.h"
#include "TOOL/base/vector.h"

// The values are stored in the card cache.
enum class ReaderKind : uint32_t {
    Unknown = 0,
    Regular = 1,
    PinPad = 2,
    PinPadSwys = 6,  // a pin pad that also shows what it signs
};

inline constexpr uint32_t kProtocolUndefined = 0;
inline constexpr uint32_t kProtocolT0 = 1;
inline constexpr uint32_t kProtocolT1 = 2;
inline constexpr uint32_t kProtocolRaw = 0x10000;

inline constexpr size_t kMaxAtrSize = 36;
using Atr = BoundedVector<uint8_t, kMaxAtrSize>;

// A context or card handle of the smart-card service.
using PcscHandle = uintptr_t;

struct Slot {
    int32_t index = 0;
    PathString name;
    PathString uniqueName;  // the name, made unique to the caller's session
    Atr atr;
    PcscHandle hContext = 0;
    PcscHandle hCard = 0;
    uint32_t activeProtocol = kProtocolUndefined;
    ReaderKind readerKind = ReaderKind::Unknown;
    // The serial that a signing reader gave when this slot asked it what it is, padded with blanks; empty until then.
    // It tells whether what a cache holds about a reader of this name is about this very reader.
    BoundedVector<uint8_t, 32> signingReaderSerial;

    // Times of tickMs: of the last command or control code, and of the release by the token that used the slot.
    int64_t lastUseTime = 0;
    int64_t releaseTime = 0;

    // The result of the last transmission that failed, until the slot is released.
    VxResult lastError = VXR_OK;
};

// The driver holds no lock: its callers hold the slot mutex and the PC/SC transaction.
struct ReaderDriver {
    const char* name;

    // Starts the driver and tells how many slots it provides by itself.
    VxResult (*init)(uint32_t& slotCount);
    VxResult (*final)();

    VxResult (*initSlot)(Slot& slot);
    VxResult (*finalSlot)(Slot& slot);

    // Sends one encoded command. The answer, with its status word, fills the first `received` bytes of `answer`.
    VxResult (*apdu)(Slot& slot, ByteView command, MutableBytes answer, size_t& received);

    // Resets the card. The caller's transaction survives.
    VxResult (*reset)(Slot& slot);

    // Sends a control code to the reader. Optional.
    VxResult (*control)(Slot& slot, uint32_t code, ByteView request, MutableBytes answer, size_t& received);
};

// The driver named "pcsc". A token drives a real reader exactly when its driver is this one.
extern const ReaderDriver kPcscDriver;

// Whether a driver's result says that the question never arrived, or its answer never did. Such a failure tells nothing
// about the reader or the card, and is never remembered.
constexpr bool isTransportFailure(VxResult result) {
    return result == VXR_COMM_ERROR || result == VXR_NO_CARD || result == VXR_CARD_REMOVED ||
           result == VXR_READER_UNAVAILABLE || result == VXR_CANCELLED || result == VXR_NO_MEMORY;
}

// Logged calls of the smart-card service. Each returns the raw PC/SC code, or 5 when winscard.dll is not loaded.
uint32_t pcscReconnect(PcscHandle hCard);  // shared, T=0 or T=1, resetting the card
uint32_t pcscBeginTransaction(PcscHandle hCard);
uint32_t pcscEndTransaction(PcscHandle hCard);  // leaves the card as it is
