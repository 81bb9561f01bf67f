// Everything that a simulated card keeps when its power is gone: files, keys, PINs and configuration. An image is a
// plain value, so a test copies it, edits it, puts it back, or compares two to show that the card is as it was.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string_view text);
// Blanks between the digits are skipped; anything else that is not hexadecimal throws.
Bytes fromHex(std::string_view digits);
std::string toHex(const Bytes& bytes);

// Roles are numbered as Windows numbers PINs, 1 to 7.
using Role = uint8_t;
inline constexpr Role kUser = 1;
inline constexpr Role kAdministrator = 2;
inline constexpr Role kSignatureRole = 3;
inline constexpr Role kPukRole = 4;
inline constexpr Role kLastRole = 7;

// The well-known files of the file-system card.
namespace ef {
inline constexpr uint16_t kCardProperties = 0x0001;
inline constexpr uint16_t kContainersInfo = 0x0002;
inline constexpr uint16_t kPinInfo = 0x0003;
inline constexpr uint16_t kPinPolicy = 0x0004;
inline constexpr uint16_t kStaticKeys = 0x0005;
inline constexpr uint16_t kContactlessProbe = 0x0010;
inline constexpr uint16_t kSecureAccess = 0x0011;
inline constexpr uint16_t kPinValidity = 0x0012;
inline constexpr uint16_t kPinLinks = 0x0021;
inline constexpr uint16_t kTouchConfiguration = 0x0022;
inline constexpr uint16_t kConfiguration = 0x0025;
inline constexpr uint16_t kCardGuid = 0x0026;
inline constexpr uint16_t kSisSerial = 0x0027;
inline constexpr uint16_t kRole3Configuration = 0x0028;
inline constexpr uint16_t kSerialNumber = 0x0029;
inline constexpr uint16_t kFileDirectory = 0x0101;
inline constexpr uint16_t kDirectories = 0x0102;
inline constexpr uint16_t kCardId = 0x0201;
inline constexpr uint16_t kMarker = 0x0202;
inline constexpr uint16_t kCardApps = 0x0203;
inline constexpr uint16_t kContainerMap = 0x0204;
}  // namespace ef

enum class CardKind : uint8_t { FileSystem, Net };
enum class Protocol : uint8_t { T0, T1, Contactless };

// Who may do what with a named file; the values are those of the file directory.
enum class FileAccess : uint8_t {
    EveryoneReadsUserWrites = 1,
    UserWritesAndExecutes = 2,
    EveryoneReadsAdministratorWrites = 3,
    UserReadsAndWrites = 5,
    AdministratorReadsAndWrites = 6,
    Permanent = 8,  // everyone reads, the administrator writes, nobody deletes
};

// The minidriver's key specs.
enum class KeySpec : uint8_t {
    RsaExchange = 1,
    RsaSignature,
    EcdsaP256,
    EcdsaP384,
    EcdsaP521,
    EcdhP256,
    EcdhP384,
    EcdhP521,
};
bool isRsa(KeySpec spec);
bool isSignature(KeySpec spec);

struct AppletVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t build = 0;
    uint8_t revision = 0;  // 1 is "A" on the file-system card

    auto operator<=>(const AppletVersion&) const = default;
};

// Two compact security attributes of ISO 7816-4: an access-mode byte, then a condition for each of its bits.
struct AccessRules {
    Bytes contact;
    Bytes contactless;

    bool operator==(const AccessRules&) const = default;
};

struct File {
    Bytes content;
    AccessRules rules;

    bool operator==(const File&) const = default;
};

// The tags of a key's parts.
namespace part {
inline constexpr uint8_t kModulus = 0x81;
inline constexpr uint8_t kPublicExponent = 0x82;
inline constexpr uint8_t kPrime1 = 0x92;
inline constexpr uint8_t kPrime2 = 0x93;
inline constexpr uint8_t kCoefficient = 0x94;
inline constexpr uint8_t kExponent1 = 0x95;
inline constexpr uint8_t kExponent2 = 0x96;
inline constexpr uint8_t kPoint = 0x86;
inline constexpr uint8_t kScalar = 0x90;
}  // namespace part

struct Key {
    bool isRsa = true;
    uint16_t bits = 0;
    bool signsOnly = false;
    bool generatedOnCard = false;
    bool needsTouch = false;
    AccessRules rules;  // file-system card
    Role role = kUser;  // .NET card
    // Big-endian numbers by tag.
    std::map<uint8_t, Bytes> publicParts;
    std::map<uint8_t, Bytes> privateParts;

    // The RSA modulus, or the point 04 || X || Y; empty when the key has none yet.
    Bytes publicValue() const;

    bool operator==(const Key&) const = default;
};

// The rules that the card itself applies to a new PIN. A limit of 0 or 255 is no limit.
struct PinPolicy {
    uint8_t mostTries = 15;  // the highest try limit that a host may set
    uint8_t minLength = 4;
    uint8_t maxLength = 16;
    uint8_t classes = 0x1F;  // 1 digits, 2 upper case, 4 lower case, 8 special, 16 non-ASCII, 32 any letter
    bool oneOfEachClass = false;
    uint8_t mandatoryClasses = 0;
    uint8_t maxRepeatedCharacters = 255;
    uint8_t maxOccurrences = 255;
    bool adjacentAllowed = true;
    uint8_t maxSequence = 255;
    uint8_t maxAdjacent = 255;
    uint8_t historySize = 0;
    bool unblockable = true;
    bool singleSignOn = false;

    bool operator==(const PinPolicy&) const = default;
};

// A role's PIN, or the administrator's 24-byte key.
struct Pin {
    Bytes value;
    uint8_t triesLeft = 5;
    uint8_t tryLimit = 5;
    Role unblockedBy = 0;  // 0: nobody
    bool mustChange = false;
    bool needsSecureMessaging = false;
    bool oneSignaturePerLogin = false;
    PinPolicy policy;
    std::vector<Bytes> history;  // earlier values, the latest first
    // Stored for the host and not interpreted: the unblock counter, and the spare bytes of the PIN's data object.
    uint8_t unblockCounter = 255;
    uint8_t option = 0;
    std::array<uint8_t, 5> spare{};

    bool operator==(const Pin&) const = default;
};

// A file or directory of the .NET card.
struct NetEntry {
    Bytes content;
    std::array<uint8_t, 3> access{};  // administrator, user, everyone: 4 read, 2 write, 1 execute

    bool operator==(const NetEntry&) const = default;
};

struct NetStorage {
    std::map<std::string, NetEntry> files;  // "cardid", "mscp\\cmapfile"
    std::map<std::string, NetEntry> directories;
    std::map<uint16_t, Bytes> properties;  // by (property << 8 | flags)

    bool operator==(const NetStorage&) const = default;
};

// Answers that some revisions of the .NET card give in place of the usual ones, each of a form that a host must take.
// A new card gives none of them.
struct AnswerForms {
    // Bytes after the value of the properties 3 (read-only), 5 (identifier), 6 (serial number), 16 (padding schemes),
    // 128 (PIN policy) and 250 (must change the PIN).
    Bytes propertyTail;
    // A container that the card cannot describe: its description and its properties answer an I/O error.
    std::optional<uint8_t> unreadableContainer;
    // Version 7: 01, the mark of a value, with nothing after it, from a method that returns nothing.
    bool markWithoutValue = false;
    // What the version method answers in place of the four digits of the applet's version with points between.
    std::string versionText;

    bool operator==(const AnswerForms&) const = default;
};

// What is fixed when the chip is made.
struct Chip {
    CardKind kind = CardKind::FileSystem;
    Protocol protocol = Protocol::T1;
    Bytes atr;
    AppletVersion applet;
    bool isMobile = false;
    bool isVirtual = false;  // no secure messaging at all
    bool fullSecureMessaging = false;
    bool globalUserPin = false;
    uint8_t options = 0;  // the applet's option byte
    Bytes identification;
    Bytes cplc;
    // Set while the applet waits for its activation PIN: the tries that PIN has left.
    std::optional<uint8_t> activationTries;
    AnswerForms answers;

    bool isPlus() const { return isMobile || (applet.major == 4 && applet.minor % 2 == 1); }
    bool hasStaticProfile() const { return kind == CardKind::FileSystem && !isPlus(); }
    // Applets 4.5, 4.7 and so on: AES-256 sessions, and key ids that do not depend on the key's size.
    bool isLatePlus() const { return applet.major == 4 && applet.minor >= 5 && applet.minor % 2 == 1; }

    bool operator==(const Chip&) const = default;
};

struct CardImage {
    Chip chip;
    uint32_t freeMemory = 0;
    std::map<uint16_t, File> files;  // file-system card
    NetStorage net;
    std::map<uint8_t, Key> keys;  // by key id; 2 is the card's own key for mutual authentication
    std::map<Role, Pin> pins;
    Bytes issuerPoint;  // verifies host certificates
    Bytes sharedKey;    // the 3DES key behind CardGetSharedKeyHandle

    // Files by the names that Windows uses, on either kind of card; the root directory is "".
    std::optional<Bytes> file(const std::string& directory, const std::string& name) const;
    std::vector<std::string> fileNames(const std::string& directory) const;
    std::vector<std::string> directoryNames() const;
    // These keep the catalogues and the free-space figures true, but leave the marker ("cardcf") alone.
    void putFile(const std::string& directory, const std::string& name, const Bytes& content,
                 FileAccess access = FileAccess::EveryoneReadsUserWrites);
    void putDirectory(const std::string& name, bool administratorOnly = false);

    // The key that the card's own records give for a container, or null.
    const Key* containerKey(uint8_t container, KeySpec spec) const;
    // The id under which a card without static profile keeps that key.
    uint8_t keyId(uint8_t container, KeySpec spec, uint16_t bits) const;

    // Sets the policy that the card enforces together with the copy that hosts read.
    void setPolicy(Role role, const PinPolicy& policy);

    bool operator==(const CardImage&) const = default;
};

// One line for each thing that differs; empty when the card is as it was.
std::string differences(const CardImage& before, const CardImage& after);

// One line for each contradiction between the catalogues, the container records, the files and the keys.
std::string inconsistencies(const CardImage& image);

}  // namespace sim
