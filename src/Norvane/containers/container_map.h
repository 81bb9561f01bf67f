// The minidriver's container map "mscp\cmapfile": one record of 86 bytes for each container that the card has room
// for. Windows reads and writes it; the engine compares it with its own records once for each marker and repairs the
// map that it hands out, which goes to the card only after the next login.
#pragma once

#include <string_view>

#include "TOOL/base/buffer.h"
#include "TOOL/base/fixed_string.h"

struct NrvContext;

inline constexpr size_t kContainerMapRecordSize = 86;
inline constexpr size_t kContainerNameChars = 40;  // with the terminator

inline constexpr uint8_t kContainerValid = 0x01;
inline constexpr uint8_t kContainerDefault = 0x02;

// The fields of one record, read from the map's bytes.
struct ContainerMapRecord {
    FixedWideString<kContainerNameChars + 1> guid;
    uint8_t flags = 0;
    uint8_t reserved = 0;
    uint16_t sigKeySizeBits = 0;
    uint16_t keyExchangeKeySizeBits = 0;
};

ContainerMapRecord decodeContainerMapRecord(ByteView bytes);
void encodeContainerMapRecord(const ContainerMapRecord& record, MutableBytes bytes);

struct ContainersMap {
    Buffer bytes;  // whole records
    uint32_t maximum = 0;

    size_t count() const { return bytes.size() / kContainerMapRecordSize; }
    ContainerMapRecord record(size_t index) const {
        return decodeContainerMapRecord(bytes.view().subspan(index * kContainerMapRecordSize, kContainerMapRecordSize));
    }
};

// The map as Windows is to see it, of a card with room for `maximum` containers. With `validate`, CKR_DEVICE_MEMORY
// when the card holds more records, unless "SkipContainersValidation" is set. A card without the file has an empty map.
VxResult nrvmd_readCmapfile(NrvContext& ctx, uint32_t maximum, bool validate, Buffer& map);

VxResult nrv_getContainersMap(NrvContext& ctx, ContainersMap& map);

// The next record after `index` whose name is `name`; -1 when there is none. Start with -1.
void nrv_findContainerW(const ContainersMap& map, std::wstring_view name, int32_t& index);

// Forgets the repaired map, and unless `keepChecked` also that the map was compared.
VxResult nrv_clearfixedContainersMap(NrvContext& ctx, bool keepChecked);

// Makes "mscp\cmapfile" of this size; one that is there already is left as it is.
VxResult nrv_createContainerMapFile(NrvContext& ctx, size_t size);

// Writes the whole map, of the card's full length, and forgets any repaired copy.
VxResult nrvmd_setContainersMap(NrvContext& ctx, const ContainersMap& map);

// Brings the card in line with the repaired map that was handed out; a login lets it be written.
VxResult nrv_flushFixedContainersMap(NrvContext& ctx);
