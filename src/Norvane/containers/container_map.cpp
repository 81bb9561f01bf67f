#include "Norvane/containers/container_map.h"

#include "Norvane/card/card_props.h"
#include "Norvane/containers/container_name.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/fs/create.h"
#include "Norvane/fs/delete.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "Norvane/net/file_methods.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

constexpr const char* kFixedValueEntry = "cmapfileFixedValue";
constexpr const char* kCheckedEntry = "cmapfileChecked";
constexpr const char* kEntryCheckedEntry = "cmapfileEntryChecked";

bool isSetFlag(NrvContext& ctx, const char* entry) {
    uint8_t value = 0;
    return vxCacheGetU8(ctx.publicCache, entry, value) == VXR_OK && value == 1;
}

// Whether the file directory has the map's record with this size.
bool fileRecordFits(NrvContext& ctx, size_t size) {
    FileDir files;
    if (nrv_readFileDir(ctx, kMscpDir, files) != VXR_OK) return false;
    const std::optional<size_t> index = nrv_findEF(files, kMscpDir, kCmapFileName);
    return index && files[*index].size == size;
}

VxResult containerName(NrvContext& ctx, ContainerIndex index, const ContainersInfoRecord& record, GuidText& name) {
    ContainerKey key;
    const KeyLookup lookup = {.container = index, .keySpec = record.signature.key_spec};
    if (nrv_getKeyId(ctx, lookup, key) == VXR_OK &&
        nrv_computeContainerNameFromPubKey(ctx, key.keyId, key.keyAlg == KeyAlg::Ec, name) == VXR_OK) {
        return VXR_OK;
    }
    return nrvRandomContainerName(name);
}

// The size of the slot's key, or 0 when the card cannot reach it. On a card with a static profile a key generation
// marks the container in use before the key table binds the key to it; cut in between, the container names a key
// that no command can use.
VxResult reachableBits(NrvContext& ctx, ContainerIndex index, const ContainerKeySlot& slot, uint16_t& bits) {
    bits = 0;
    if (slot.key_spec == KeySpec::None) return VXR_OK;
    ContainerKey key;
    const VxResult found = nrv_getKeyId(ctx, {.container = index, .keySpec = slot.key_spec}, key);
    if (found == VXR_NOT_FOUND) return VXR_OK;
    VX_TRY(found);
    bits = slot.bit_size;
    return VXR_OK;
}

// Gives every container that is in use but not marked valid in the map a record of its own, with the keys that the
// card can reach; one without any stays unlisted. True when one changed.
VxResult repairRecords(NrvContext& ctx, MutableBytes map, bool& changed) {
    ContainersInfo info;
    VX_TRY(nrv_getContainersInfo(ctx, info));
    const size_t records = std::min(info.records.size(), map.size() / kContainerMapRecordSize);
    for (size_t i = 0; i < records; ++i) {
        const ContainersInfoRecord& container = info.records[i];
        const auto index = static_cast<ContainerIndex>(i);
        const MutableBytes bytes = map.subspan(i * kContainerMapRecordSize, kContainerMapRecordSize);
        if (!container.is_used || (decodeContainerMapRecord(bytes).flags & kContainerValid) != 0) continue;
        ContainerMapRecord repaired = {.flags = kContainerValid};
        VX_TRY(reachableBits(ctx, index, container.signature, repaired.sigKeySizeBits));
        VX_TRY(reachableBits(ctx, index, container.exchange, repaired.keyExchangeKeySizeBits));
        if (repaired.sigKeySizeBits == 0 && repaired.keyExchangeKeySizeBits == 0) continue;
        GuidText name;
        VX_TRY(containerName(ctx, index, container, name));
        for (const char c : name.view()) {
            const wchar_t wide = static_cast<unsigned char>(c);
            (void)repaired.guid.append({&wide, 1});
        }
        encodeContainerMapRecord(repaired, bytes);
        changed = true;
    }
    return VXR_OK;
}

// The map as read, of the full size and with a record for each container in use. A map that this changed, or whose
// record in the file directory has another size, is kept for the card until the next login writes it.
VxResult checkAgainstContainers(NrvContext& ctx, size_t fullSize, Buffer& data) {
    vxCacheClear(ctx.publicCache, kCheckedEntry);
    bool changed = data.size() < fullSize;
    if (changed) VX_TRY(data.resize(fullSize));
    VX_TRY(repairRecords(ctx, data.bytes(), changed));
    if (changed || !fileRecordFits(ctx, data.size())) vxCacheSet(ctx.publicCache, kFixedValueEntry, data.view());
    vxCacheSetU8(ctx.publicCache, kCheckedEntry, 1);
    return VXR_OK;
}

}  // namespace

VxResult nrvmd_readCmapfile(NrvContext& ctx, uint32_t maximum, bool validate, Buffer& map) {
    LogScope log(kModule, __func__, {logInt("max", maximum), logInt("validate", validate)});
    const size_t fullSize = maximum * kContainerMapRecordSize;
    const bool skipCheck = propIsOn("SkipCMapFileCheck");
    Buffer data;
    if (!skipCheck && vxCacheGet(ctx.publicCache, kFixedValueEntry, data) == VXR_OK) {
        if (data.size() >= fullSize) {
            map = std::move(data);
            return log.leave(VXR_OK);
        }
        vxCacheClear(ctx.publicCache, kFixedValueEntry);
        vxCacheClear(ctx.publicCache, kCheckedEntry);
    }

    const VxResult read = nrv_readFile(ctx, kFileCmapFile, data);
    if (read == VXR_NOT_FOUND) {
        map.clear();
        return log.leave(VXR_OK);
    }
    VX_TRY(log, read);
    if (validate && data.size() > fullSize) {
        if (!propIsOn("SkipContainersValidation")) {
            return log.fail(CKR_DEVICE_MEMORY,
                            "Perso not valid, the number of containers in EF0204(ContainersMap) higher than max "
                            "containers number reported in EF0001(CardProperties)");
        }
        data.truncate(fullSize);
    }
    if (skipCheck) {
        map = std::move(data);
        return log.leave(VXR_OK);
    }

    if (isSetFlag(ctx, kCheckedEntry)) {
        if (isSetFlag(ctx, kEntryCheckedEntry)) {
            map = std::move(data);
            return log.leave(VXR_OK);
        }
        vxCacheClear(ctx.publicCache, kEntryCheckedEntry);
        if (!fileRecordFits(ctx, data.size())) vxCacheSet(ctx.publicCache, kFixedValueEntry, data.view());
    } else {
        VX_TRY(log, checkAgainstContainers(ctx, fullSize, data));
    }
    vxCacheSetU8(ctx.publicCache, kEntryCheckedEntry, 1);
    map = std::move(data);
    return log.leave(VXR_OK);
}

VxResult nrv_getContainersMap(NrvContext& ctx, ContainersMap& map) {
    LogScope log(kModule, __func__);
    CardPropertiesRecord props;
    VX_TRY(log, nrv_readCardProps(ctx, props));
    ContainersMap read;
    read.maximum = props.maxContainers;
    VX_TRY(log, read.bytes.resize(read.maximum * kContainerMapRecordSize));
    Buffer stored;
    if (ctx.facts.isNet) {
        // The .NET card keeps the map as a file of its card module; without one it is empty.
        const VxResult found = nrvnet_READ(ctx, kMscpDir, kCmapFileName, stored, true);
        if (found != VXR_NOT_FOUND) VX_TRY(log, found);
    } else {
        VX_TRY(log, nrvmd_readCmapfile(ctx, read.maximum, true, stored));
    }
    (void)copyBytes(read.bytes.bytes(), atMost(stored.view(), read.bytes.size()));
    map = std::move(read);
    return log.leave(VXR_OK);
}

void nrv_findContainerW(const ContainersMap& map, std::wstring_view name, int32_t& index) {
    for (size_t i = static_cast<size_t>(index + 1); i < map.count(); ++i) {
        if (map.record(i).guid.view() == name) {
            index = static_cast<int32_t>(i);
            return;
        }
    }
    index = -1;
}

VxResult nrv_clearfixedContainersMap(NrvContext& ctx, bool keepChecked) {
    if (propIsOn("SkipCMapFileCheck")) return VXR_OK;
    vxCacheClear(ctx.publicCache, kFixedValueEntry);
    if (!keepChecked) vxCacheClear(ctx.publicCache, kCheckedEntry);
    return VXR_OK;
}

namespace {

VxResult writeMapFile(NrvContext& ctx, ByteView map) {
    VX_TRY(nrv_createContainerMapFile(ctx, map.size()));
    if (ctx.facts.isNet) return nrv_write(ctx, {.dir = kMscpDir, .name = kCmapFileName}, map);
    FileId id = 0;
    VX_TRY(nrv_FILE_NAME_TO_ID(ctx, kMscpDir, kCmapFileName, id));
    return nrv_write(ctx, {.id = id, .dir = kMscpDir, .name = kCmapFileName}, map);
}

VxResult nrvnet_createContainerMapFile(NrvContext& ctx, size_t size) {
    VX_TRY(nrv_createDir(ctx, kMscpDir, DirAccessKind::User));
    return nrvnet_createFileEx(
        ctx, {.dir = kMscpDir, .name = kCmapFileName, .size = size, .access = FileAccessKind::EveryoneReadUserWrite});
}

}  // namespace

VxResult nrv_createContainerMapFile(NrvContext& ctx, size_t size) {
    LogScope log(kModule, __func__, {logInt("size", size)});
    if (ctx.facts.isNet) return log.leave(nrvnet_createContainerMapFile(ctx, size));
    const VxResult created = nrv_createEF(
        ctx, {.dir = kMscpDir, .name = kCmapFileName, .size = size, .access = FileAccessKind::EveryoneReadUserWrite});
    return log.leave(created == VXR_EXISTS ? VXR_OK : created);
}

VxResult nrvmd_setContainersMap(NrvContext& ctx, const ContainersMap& map) {
    LogScope log(kModule, __func__, {logInt("max", map.maximum)});
    const size_t size = map.maximum * kContainerMapRecordSize;
    if (map.bytes.size() < size) return log.leave(VXR_BAD_ARGUMENT);
    // With more records than the card reports room for, the file is made anew at the size that the record gives.
    if (propIsOn("SkipContainersValidation")) {
        const VxResult deleted = nrv_DELETE(ctx, kMscpDir, kCmapFileName);
        if (deleted != VXR_NOT_FOUND) VX_TRY(log, deleted);
    }
    VX_TRY(log, writeMapFile(ctx, map.bytes.view().first(size)));
    return log.leave(nrv_clearfixedContainersMap(ctx, false));
}

VxResult nrv_flushFixedContainersMap(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet || propIsOn("SkipCMapFileCheck")) return log.leave(VXR_OK);
    Buffer fixed;
    if (vxCacheGet(ctx.publicCache, kFixedValueEntry, fixed) != VXR_OK) return log.leave(VXR_OK);
    CardPropertiesRecord props;
    if (nrv_readCardProps(ctx, props) != VXR_OK || props.maxContainers == 0) return log.leave(VXR_OK);
    const size_t size = size_t{props.maxContainers} * kContainerMapRecordSize;
    if (fixed.size() < size) {
        vxCacheClear(ctx.publicCache, kFixedValueEntry);
        vxCacheClear(ctx.publicCache, kCheckedEntry);
        return log.leave(VXR_OK);
    }
    const VxResult written = writeMapFile(ctx, fixed.view().first(size));
    if (written == VXR_OK) vxCacheClear(ctx.publicCache, kFixedValueEntry);
    return log.leave(written);
}
