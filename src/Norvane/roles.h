// Every PIN belongs to one of seven roles. The engine names a role by its bit, per-role records by its index, Windows
// by its PIN identifier and the token layer by its user type.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "TOOL/base/flags.h"
#include "data/constants.h"

// One role, or where the name says so, a set of them.
enum class NrvRole : uint8_t {
    None = 0,
    User = 0x01,
    Admin = 0x02,
    Role3 = 0x04,  // the digital-signature PIN of a CC card
    Role4 = 0x08,  // its PUK
    Role5 = 0x10,
    Role6 = 0x20,
    Role7 = 0x40,
    All = 0xFF,
};
VX_FLAG_SET(NrvRole);

inline constexpr size_t kRoleCount = 7;

// In the order of their indexes.
inline constexpr std::array<NrvRole, kRoleCount> kRoles = {
    NrvRole::User, NrvRole::Admin, NrvRole::Role3, NrvRole::Role4, NrvRole::Role5, NrvRole::Role6, NrvRole::Role7,
};

// 1 to 7.
using PinId = uint32_t;
inline constexpr PinId kPinIdUser = 1;
inline constexpr PinId kPinIdAdmin = 2;
inline constexpr PinId kPinIdSignature = 3;
inline constexpr PinId kPinIdPuk = 4;

// CKU_USER, CKU_SO, or VXCKU_ROLE_3 to VXCKU_ROLE_7.
using UserType = uint32_t;
inline constexpr UserType kNoUserType = 0xFFFFFFFF;

inline constexpr std::array<UserType, kRoleCount> kUserTypes = {
    CKU_USER, CKU_SO, VXCKU_ROLE_3, VXCKU_ROLE_4, VXCKU_ROLE_5, VXCKU_ROLE_6, VXCKU_ROLE_7,
};

// Roles come from the card and the caller. Test one with this before it indexes anything.
constexpr bool nrv_isValidRole(NrvRole role) {
    return std::has_single_bit(valueOf(role)) && role <= NrvRole::Role7;
}

constexpr bool isValidPinId(PinId pinId) {
    return pinId >= 1 && pinId <= kRoleCount;
}

// The conversions answer kRoleCount, NrvRole::None, PIN identifier 0 or kNoUserType for what names no role.

constexpr size_t nrv_roleToIndex(NrvRole role) {
    return nrv_isValidRole(role) ? static_cast<size_t>(std::countr_zero(valueOf(role))) : kRoleCount;
}

constexpr NrvRole nrv_indexToRole(size_t index) {
    return index < kRoleCount ? kRoles[index] : NrvRole::None;
}

constexpr PinId nrv_roleToPinId(NrvRole role) {
    return nrv_isValidRole(role) ? static_cast<PinId>(nrv_roleToIndex(role) + 1) : 0;
}

constexpr NrvRole nrv_pinIdToRole(PinId pinId) {
    return isValidPinId(pinId) ? kRoles[pinId - 1] : NrvRole::None;
}

constexpr UserType nrv_indexToUserType(size_t index) {
    return index < kRoleCount ? kUserTypes[index] : kNoUserType;
}

constexpr size_t nrv_userTypeToIndex(UserType userType) {
    size_t index = 0;
    while (index < kRoleCount && kUserTypes[index] != userType) ++index;
    return index;
}

constexpr UserType nrv_roleToUserType(NrvRole role) {
    return nrv_indexToUserType(nrv_roleToIndex(role));
}

constexpr NrvRole nrv_userTypeToRole(UserType userType) {
    return nrv_indexToRole(nrv_userTypeToIndex(userType));
}

// The names under which people know the roles; null for what names none. A CC card has its own for roles 3 and 4.
constexpr const char* nrv_getRoleName(NrvRole role, bool isCC) {
    constexpr std::array<const char*, kRoleCount> kNames = {
        "User", "Admin", "Role#3", "Role#4", "Role#5", "Role#6", "Role#7",
    };
    if (isCC && role == NrvRole::Role3) return "Digital Signature";
    if (isCC && role == NrvRole::Role4) return "PUK";
    return nrv_isValidRole(role) ? kNames[nrv_roleToIndex(role)] : nullptr;
}

constexpr const char* nrv_getRoleFullName(NrvRole role, bool isCC) {
    return role == NrvRole::Admin ? "Administrator" : nrv_getRoleName(role, isCC);
}

// The file-system card names a PIN by its identifier with this bit set, unless the user's is the card's global PIN.
inline constexpr uint8_t kLocalPinRef = 0x80;
inline constexpr uint8_t kGlobalPinRef = 0x11;

constexpr NrvRole nrv_pinRefToRole(uint8_t pinRef) {
    return nrv_pinIdToRole(pinRef & 0x0FU);
}
