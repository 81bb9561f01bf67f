// The keys that a card with a static profile was given when it was made, in fixed slots. The engine binds them to
// containers and frees them again, but never makes or deletes them. One record of eight bytes each.
#pragma once

#include <optional>

#include "Norvane/key_spec.h"
#include "Norvane/roles.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/vector.h"

struct NrvContext;

struct StaticKeyRecord {
    KeySpec keySpec = KeySpec::None;  // while the key is bound to a container
    KeyId keyId = 0;
    ContainerIndex container = 0;  // while bound
    uint8_t alg = 0;               // 0 RSA, anything else a curve
    uint8_t keyUsage = 0;          // 1 marks a key of the CC profile
    uint16_t keySize = 0;
    NrvRole roleId = NrvRole::None;
};

inline constexpr size_t kStaticKeyRecordSize = 8;
inline constexpr uint8_t kStaticKeyUsageCC = 1;

using StaticKeyTable = Vector<StaticKeyRecord>;

// Whole records only: bytes behind the last of them are not looked at.
[[nodiscard]] VxResult decodeStaticKeys(ByteView bytes, StaticKeyTable& table);

VxResult nrv_getStaticKeyInfo(NrvContext& ctx, StaticKeyTable& table);

// Each field that is given must match.
struct StaticKeyFilter {
    std::optional<KeySpec> keySpec;
    std::optional<KeyId> keyId;
    std::optional<ContainerIndex> container;
    std::optional<uint8_t> alg;
    std::optional<uint8_t> keyUsage;  // in the certification test tool, every bit asked for must be set
    std::optional<uint16_t> keySize;
    std::optional<NrvRole> roleId;
};

const StaticKeyRecord* nrv_filterStaticKeyBy(const StaticKeyTable& table, const StaticKeyFilter& filter);

// VXR_NOT_FOUND, with the record zeroed, when none matches.
VxResult nrv_getStaticKeyBy(NrvContext& ctx, const StaticKeyFilter& filter, StaticKeyRecord& record);

struct StaticReserved {
    uint32_t rsa1024 = 0;
    uint32_t rsa2048 = 0;  // without the keys of the CC profile
};

VxResult nrv_getStaticReserved(NrvContext& ctx, StaticReserved& reserved);
