// What the engine has learnt about a card, so that it need not ask again. The facts are plain values: the contexts of
// one reader share them by copying. A new record holds the facts of a file-system card that was not yet configured.
#pragma once

#include <cstdint>

#include "TOOL/base/bytes.h"
#include "TOOL/base/fixed_string.h"

// A text that the card gives of itself: its model, its manufacturer, its label.
using TokenText = FixedString<kMaxPath>;

struct AppletVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t build = 0;
    uint8_t revision = 0;  // a letter on file-system cards, A being 1

    constexpr bool operator==(const AppletVersion&) const = default;

    constexpr bool is(uint8_t wantedMajor, uint8_t wantedMinor) const {
        return major == wantedMajor && minor == wantedMinor;
    }

    // This version or any later one.
    constexpr bool atLeast(uint8_t wantedMajor, uint8_t wantedMinor) const {
        return makeWord(major, minor) >= makeWord(wantedMajor, wantedMinor);
    }

    // This version or a later one with the same major number.
    constexpr bool inSeriesFrom(uint8_t wantedMajor, uint8_t wantedMinor) const {
        return major == wantedMajor && minor >= wantedMinor;
    }

    // 4.5, 4.7 and so on: the plus applets with 256-bit session keys and the newer numbering of keys.
    constexpr bool isModernPlus() const { return inSeriesFrom(4, 5) && minor % 2 == 1; }

    // The applets that report a FIPS configuration.
    constexpr bool hasFipsConfig() const { return (is(4, 3) && build >= 5) || isModernPlus(); }
};

// How the session keys of secure messaging are agreed. For the two elliptic-curve kinds, also their length in bytes.
enum class MaType : uint8_t { Aes = 0, EccAes128 = 16, EccAes256 = 32, Unknown = 255 };

enum class SisState : uint8_t { None = 0, AdminUnblocks = 1, PukUnblocks = 2 };

enum class SmartCardType : uint8_t { Legacy = 1, FileSystem = 2, Net = 3 };

inline constexpr size_t kChallengeSize = 8;
using Challenge = ByteArray<kChallengeSize>;

inline constexpr size_t kPerfTextSize = 32;
inline constexpr size_t kPerfMaskSize = 16;
inline constexpr size_t kPerfReaderNameSize = 64;
inline constexpr size_t kPerfAtrSize = 36;

struct PerfSnapshot {
    bool taken = false;
    bool taking = false;  // the card's answers for it are not reported themselves
    AppletVersion appVersion;
    FixedString<kPerfReaderNameSize> readerName;
    ByteArray<kPerfAtrSize> atr = {};
    uint8_t atrSize = 0;
    uint32_t activeProtocol = 0;
    FixedString<kPerfTextSize> productName;
    FixedString<kPerfTextSize> osName;
    FixedString<kPerfTextSize> certification;
    FixedString<kPerfMaskSize> mask;
};

struct NrvCardFacts {
    // The card's kind and applet.
    SmartCardType smartCardType = SmartCardType::FileSystem;
    bool isNet = false;
    bool isVirtual = false;  // the thin-client card
    AppletVersion version;
    AppletVersion appVersion;
    ByteArray<13> identify = {};
    uint8_t cla = 0;

    // What follows from the version.
    bool isPlusCard = true;
    bool isMobile = false;
    bool isMAVBug = false;
    bool hasMemoryBug = false;
    bool isStaticProfile = false;
    bool isCC = false;
    bool isCCplus = false;
    bool isFIPS = false;
    bool smMaxLe = false;
    bool multiPinSupported = true;
    bool enableGC = true;

    // The applet's selection. The two random values change when somebody else resets the card or selects an applet.
    bool appletSelected = false;
    bool selecting = false;
    uint32_t rndReset = 0;
    uint32_t rndSelect = 0;

    // Secure messaging.
    bool isFullSM = false;
    bool smDisabled = false;
    bool smOpening = false;
    MaType maType = MaType::Unknown;
    uint32_t curveBits = 256;
    uint32_t maRuns = 0;
    bool keyTrusted = false;  // the card's key is in the stored key set

    // The card's configuration.
    bool configured = false;
    bool ctlReader = false;
    bool globalPin = false;
    bool isCplc41 = false;  // a CC+ card with release 4.1 or later of its operating system
    bool unmanagedProfile = false;
    bool disableAdminPinDuringInit = false;
    bool isEepromMemTrusty = false;
    SisState sis = SisState::None;
    bool role3ChallengeResponse = false;
    bool role3ConfigCreated = false;
    bool retryCountCached = true;
    uint32_t maxContainers = 0;
    uint32_t maxObjects = 0;

    Challenge unblockChallenge = {};

    // What the performance counter is told about the card, taken at its first notice.
    PerfSnapshot perf;

    constexpr uint8_t fipsLevel() const { return identify[12]; }
    constexpr bool isFipsLevel3() const { return isFIPS && fipsLevel() == 3; }
};
