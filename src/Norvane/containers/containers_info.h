// The engine's own record of each key container: whether it is in use, which role guards it, and the size, kind and
// origin of its two keys. The file-system card keeps the records in one file, one after another.
#pragma once

#include "Norvane/key_spec.h"
#include "Norvane/roles.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/vector.h"

struct NrvContext;

struct ContainerKeySlot {
    uint8_t is_obkg = 0;  // generated on the card; also carries the container's protection bits
    uint16_t bit_size = 0;
    KeySpec key_spec = KeySpec::None;
};

struct ContainersInfoRecord {
    bool is_used = false;
    NrvRole role_id = NrvRole::None;
    ContainerKeySlot signature;
    ContainerKeySlot exchange;
    uint8_t ecdh_logon = 0;
};

inline constexpr size_t kContainersInfoRecordSize = 11;
using ContainersInfoRecordBytes = ByteArray<kContainersInfoRecordSize>;

ContainersInfoRecord decodeContainersInfoRecord(const ContainersInfoRecordBytes& bytes);
ContainersInfoRecordBytes encodeContainersInfoRecord(const ContainersInfoRecord& record);

// The records that the card holds, and how many it has room for.
struct ContainersInfo {
    Vector<ContainersInfoRecord> records;
    uint32_t maximum = 0;
};

// CKR_DEVICE_ERROR when the card holds more records than it has room for, unless "SkipContainersValidation" is set.
VxResult nrv_getContainersInfo(NrvContext& ctx, ContainersInfo& info);

// VXR_BAD_ARGUMENT for an index beyond the records. A .NET card is asked of that container alone, and one that it will
// not describe is an empty record.
VxResult nrv_getContainerInfo(NrvContext& ctx, ContainerIndex index, ContainersInfoRecord& record);

// What the .NET card's description of a container says about its keys: their slots, key specs and sizes. Items that
// the scan does not know, or that run past the description, end it.
void decodeNetContainer(ByteView description, ContainersInfoRecord& record);
