// The pin-link file of a CC card: up to eight records, each of which says that the value that the card holds for one
// role (the target) is derived from what is typed for another (the source), and how each side is derived.
#pragma once

#include <array>
#include <optional>

#include "Norvane/roles.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

// What the card holds for a role, given the typed value.
enum class PinLinkDerivation : uint8_t {
    None = 0,          // a free record
    Default = 1,       // a fixed default value
    Copy = 2,          // the typed value itself; never the administrator's
    SaltedPbkdf2 = 3,  // PBKDF2 with the record's salt and count; the administrator's only
    FixedPbkdf2 = 4,   // PBKDF2 with the configured salt and count; the administrator's only
    Sha256Base64 = 5,  // the leading characters of the Base64 text of the value's SHA-256
};

enum class PinLinkState : uint8_t {
    Free = 0,
    Current = 1,
    Old = 2,      // the previous current record, kept while a new one is written
    Linking = 3,  // the PINs may be changed in part; repair tells by trying them
    // Left by other software that shares the card, and repaired when found.
    OldPukGiven = 4,
    NewPukGiven = 5,
    Any = 0xFF,  // in searches only
};

inline constexpr size_t kPinLinkSaltSize = 32;
inline constexpr size_t kPinLinkRecordSize = 43;
inline constexpr size_t kPinLinkRecords = 8;
inline constexpr size_t kPinLinkFileSize = 2 + kPinLinkRecords * kPinLinkRecordSize;

struct PinLink {
    PinLinkDerivation sourceDerivation = PinLinkDerivation::None;
    PinLinkDerivation targetDerivation = PinLinkDerivation::None;
    PinLinkState state = PinLinkState::Free;
    NrvRole sourceRole = NrvRole::None;
    NrvRole targetRole = NrvRole::None;
    uint16_t iterations = 0;  // of a salted derivation
    ByteArray<kPinLinkSaltSize> salt = {};

    bool inUse() const { return sourceDerivation != PinLinkDerivation::None; }
    bool isInvalid() const {
        return state == PinLinkState::Linking || state == PinLinkState::OldPukGiven ||
               state == PinLinkState::NewPukGiven;
    }
    bool involves(NrvRole role) const { return sourceRole == role || targetRole == role; }
    // The role at the other end; None when the record does not name this one.
    NrvRole otherEnd(NrvRole role) const;
    bool operator==(const PinLink&) const = default;
};

// A new link whose derivations cannot take the place of the current one's.
inline constexpr VxResult kLinkIncompatible = 0x80000009;

inline constexpr uint8_t kPinLinkVersion = 1;
inline constexpr uint8_t kPinLinkSchemaCC = 1;

struct PinLinkConfig {
    uint8_t version = kPinLinkVersion;
    uint8_t schema = kPinLinkSchemaCC;
    std::array<PinLink, kPinLinkRecords> links = {};
};

enum class PinLinkFileFault : uint8_t { None, Size, Version, Schema };

// What is wrong with a file, or None; a faulty file leaves `config` as it was.
PinLinkFileFault decodePinLinkConfig(ByteView file, PinLinkConfig& config);
ByteArray<kPinLinkFileSize> encodePinLinkConfig(const PinLinkConfig& config);

// NrvRole::All stands for any role.
struct PinLinkMatch {
    std::optional<size_t> index;
    std::optional<size_t> old;  // with PinLinkState::Current: the last record of the target in state Old
};

// Looks at the records after `after` (none: from the first). With PinLinkState::Current the last current record is
// taken, and the last old one beside it; with any other state the first record in it.
PinLinkMatch nrv_pinLinkEnumTarget(const PinLinkConfig& config, NrvRole targetRole, PinLinkState state,
                                   std::optional<size_t> after = std::nullopt);

// Of the records in state Linking, OldPukGiven or NewPukGiven that name the role at either end, in the order of the
// file.
struct InvalidLinks {
    std::array<size_t, kPinLinkRecords> indexes = {};
    size_t count = 0;
};
InvalidLinks nrv_pinLinkGetInvalidRecs(const PinLinkConfig& config, NrvRole role);

// Whether a link (roleS, roleT) may go from the derivations of `current` to those of `next`.
bool nrv_pinLinkDerivationsCompatible(NrvRole roleS, NrvRole roleT, const PinLink& current, const PinLink& next);
