// What to personalise: start from one of the standard cards and change the fields that the test is about.
#pragma once

#include "sim/card_image.h"

namespace sim {

inline constexpr std::string_view kUserPin = "24681357";
inline constexpr std::string_view kSignaturePin = "97531864";  // role 3
inline constexpr std::string_view kPuk = "582716";             // role 4
// The 3DES key that a new card shares with key-injection servers.
inline constexpr std::string_view kSharedKeyHex = "404142434445464748494A4B4C4D4E4F5051525354555657";

// The PIN that a new card has for a role; for the administrator, the key 01 02 ... 18.
Bytes initialPin(Role role);

enum class Sis : uint8_t { None, AdministratorUnblocks, PukUnblocks };
enum class PinType : uint8_t { Regular, External, ChallengeResponse, None };

// A key that is generated at personalisation, with its container records.
struct Container {
    uint8_t index = 0;
    KeySpec spec = KeySpec::RsaExchange;
    uint16_t rsaBits = 2048;
    Role role = kUser;  // a static profile has the role of the slot instead
    bool readOnly = false;
    bool certificateWritable = false;  // of a read-only container
    std::string name = {};             // empty: "container-" and the index
};

struct Variant {
    static Variant plus();         // applet 4.3.5, T=1
    static Variant plusSm();       // applet 4.5.0, T=1, full secure messaging
    static Variant cc();           // applet 4.4.2, T=0, static profile, signature PIN and PUK
    static Variant virtualCard();  // applet 4.5.0, T=1, two roles, no secure messaging
    static Variant net();          // applet 7.2, T=0
    static Variant net6();         // applet 6.0, T=0
    // "plus", "plus-sm", "cc", "virtual", "net" or "net6"; any other name throws.
    static Variant named(std::string_view name);

    CardKind kind = CardKind::FileSystem;
    AppletVersion applet{4, 3, 5, 1};  // an even minor version makes a static profile
    bool isMobile = false;
    bool isVirtual = false;
    Protocol protocol = Protocol::T1;  // of a file-system card that is not virtual
    Bytes atr;                         // empty: the usual one of the kind and protocol

    bool fullSecureMessaging = false;
    bool identityNeedsSecureMessaging = false;  // the card identifier and the marker, too
    bool userPinNeedsSecureMessaging = false;
    uint16_t cardKeyBits = 256;  // 256, 384 or 521
    bool trustedCardKey = true;  // false: a new key, which no driver knows

    uint8_t fipsLevel = 0;  // 0, 2 or 3
    Sis sis = Sis::None;
    bool role3Configuration = false;
    bool touchForSignatureKeys = false;
    bool touchForExchangeKeys = false;
    bool globalUserPin = false;
    bool verifyWithIns20 = false;
    bool signaturePinOnce = false;  // role 3 is logged out by each signature
    PinType userPinType = PinType::Regular;
    bool userPinMustChange = false;
    bool hasSerialFile = false;
    bool readOnly = false;
    std::array<uint8_t, 2> osRelease{4, 1};  // CPLC

    uint8_t maxContainers = 15;
    uint8_t maxFiles = 60;
    uint32_t freeMemory = 65536;  // before `containers` are made
    std::vector<Container> containers;
};

}  // namespace sim
