/*
 * Keeps the card's records of its containers in step with their keys: which slot holds a key,
 * which role guards it and whether it may change. A change reads a whole table, edits it in memory
 * and writes the whole table back, so a step that fails before that write leaves the table on the
 * card as it was. nrv_isReadOnlyContainer is the gate that a record's change of key or role, and a
 * new container map, have to pass.
 */
#include "Norvane/containers/container_changes.h"

#include <algorithm>

#include "Norvane/card/card_props.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/context.h"
#include "Norvane/fs/write.h"
#include "Norvane/link/card_files.h"
#include "Norvane/net/container_methods.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/pin_info.h"
#include "TOOL/base/byte_writer.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

constexpr uint8_t kReadOnlyBits = 0x80 | 0x10;
constexpr uint8_t kCertificateWritable = 0xC0;

constexpr size_t kRoomForRsaKey = 4096;
constexpr size_t kRoomForEcKey = 3072;

// Relies on the order of KeySpec: whatever value lies between RsaSignature and EcdsaP521 counts as
// a signature key, so one added inside that range moves to the signature slot.
bool isSignatureSlot(KeySpec spec) {
    return spec >= KeySpec::RsaSignature && spec <= KeySpec::EcdsaP521;
}

// The generatedOnCard byte replaces is_obkg whole, protection bits included: 0x80 in it makes the
// container read-only for the next change, and 0 clears what the slot carried.
void updateSlot(ContainerKeySlot& slot, const ContainerUpdate& update, KeySpec spec) {
    slot.is_obkg = update.generatedOnCard;
    slot.bit_size = update.keySize;
    slot.key_spec = spec;
}

// The file is rewritten whole, in table order, with one byte for each field but the key size,
// which takes two, high byte first: 2048 goes out as 08 00.
VxResult writeStaticKeys(NrvContext& ctx, const StaticKeyTable& table) {
    Buffer bytes;
    VX_TRY(bytes.resize(table.size() * kStaticKeyRecordSize));
    ByteWriter out(bytes.bytes());
    for (const StaticKeyRecord& record : table) {
        out.u8(valueOf(record.keySpec)).u8(record.keyId).u8(record.container).u8(record.alg).u8(record.keyUsage);
        out.u8(highByte(record.keySize)).u8(lowByte(record.keySize)).u8(valueOf(record.roleId));
    }
    return nrvmd_WRITE(ctx, kFileStaticKeys, bytes.view());
}

// A role that the card does not know cannot guard a container.
VxResult checkRole(NrvContext& ctx, NrvRole role) {
    bool withoutPin = false;
    return nrv_isRoleWithoutPin(ctx, role, withoutPin);
}

}  // namespace

// The bits of both slots count together for read-only, but 0xC0 has to stand in one slot: 0x80 in
// one and 0x40 in the other still lock the certificate. 0xC0 gives a read-only container with its
// certificate unlocked, 0x10 alone locks both, and 0x40 alone protects nothing.
bool nrv_isReadOnlyContainer(const ContainersInfoRecord& record, bool* certificateLocked) {
    const uint8_t signature = record.signature.is_obkg;
    const uint8_t exchange = record.exchange.is_obkg;
    const bool readOnly = ((signature | exchange) & kReadOnlyBits) != 0;
    const bool certificateWritable = (signature & kCertificateWritable) == kCertificateWritable ||
                                     (exchange & kCertificateWritable) == kCertificateWritable;
    logMessage("isReadOnly", {logInt("isReadOnly", readOnly)});
    if (certificateLocked != nullptr) *certificateLocked = readOnly && !certificateWritable;
    return readOnly;
}

VxResult nrv_setContainersInfo(NrvContext& ctx, const ContainersInfo& info) {
    LogScope log(kModule, __func__, {logInt("count", info.records.size()), logInt("max", info.maximum)});
    Buffer bytes;
    VX_TRY(log, bytes.resize(size_t{info.maximum} * kContainersInfoRecordSize));
    for (size_t i = 0; i < info.records.size() && i < info.maximum; ++i) {
        (void)copyBytes(bytes.bytes().subspan(i * kContainersInfoRecordSize),
                        encodeContainersInfoRecord(info.records[i]));
    }
    return log.leave(nrvmd_WRITE(ctx, kFileContainersInfo, bytes.view()));
}

// The in-use mark and the role belong to the whole record, the key's details to one slot: adding
// an exchange key leaves the signature slot as it is, but the container takes the role of the
// update.
VxResult nrv_setContainerInfo(NrvContext& ctx, ContainerIndex index, const ContainerUpdate& update) {
    LogScope log(kModule, __func__,
                 {logInt("index", index), logInt("is_used", update.isUsed), logHex("role_id", update.role),
                  logInt("is_obkg", update.generatedOnCard), logInt("bit_size", update.keySize),
                  logInt("key_spec", update.keySpec)});
    // The .NET card knows the rest of the record from the container's keys.
    if (ctx.facts.isNet) return log.leave(nrvnet_setContainerProperty(ctx, index, update.role));
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    // Refused before the list is padded, which keeps it within what nrv_setContainersInfo writes.
    // With two records and index 4, three empty ones are added and the list ends at five.
    if (index >= info.maximum) return log.leave(VXR_BAD_ARGUMENT);
    while (info.records.size() <= index) VX_TRY(log, info.records.push({}));
    ContainersInfoRecord& record = info.records[index];
    if (nrv_isReadOnlyContainer(record)) return log.leave(VXR_CONTAINER_READ_ONLY);

    record.is_used = update.isUsed;
    record.role_id = update.role;
    // Both slots also take generatedOnCard and keySize from the update, so a caller that empties a
    // container leaves those at 0.
    if (update.keySpec == KeySpec::Any) {
        updateSlot(record.signature, update, KeySpec::None);
        updateSlot(record.exchange, update, KeySpec::None);
    } else {
        updateSlot(isSignatureSlot(update.keySpec) ? record.signature : record.exchange, update, update.keySpec);
    }
    record.ecdh_logon = 0;
    return log.leave(nrv_setContainersInfo(ctx, info));
}

// Only the first record with the id changes, and its size, role and usage stay. An id that the
// table lacks changes no record; the table is still written and the result is that of the write.
VxResult nrv_updateStaticKeyId(NrvContext& ctx, ContainerIndex container, KeySpec keySpec, KeyId keyId) {
    LogScope log(kModule, __func__,
                 {logInt("container", container), logInt("keySpec", keySpec), logHex("keyId", keyId)});
    StaticKeyTable table;
    VX_TRY(log, nrv_getStaticKeyInfo(ctx, table));
    for (StaticKeyRecord& record : table) {
        if (record.keyId != keyId) continue;
        record.keySpec = keySpec;
        record.container = container;
        break;
    }
    return log.leave(writeStaticKeys(ctx, table));
}

VxResult nrv_checkCreateContainer(NrvContext& ctx, bool smallKey) {
    LogScope log(kModule, __func__, {logInt("smallKey", smallKey)});
    if (ctx.facts.isNet) return log.leave(VXR_OK);
    CardPropertiesRecord props;
    const CardPropsSource source = ctx.facts.isVirtual ? CardPropsSource::Card : CardPropsSource::Cache;
    VX_TRY(log, nrv_readCardProps_Ex(ctx, props, source));
    if (props.readOnly != 0) return log.leave(CKR_TOKEN_WRITE_PROTECTED);
    return log.leave(nrv_checkFreeSpace(ctx, smallKey ? kRoomForEcKey : kRoomForRsaKey));
}

// The lowest free index wins; the role asked for is checked but does not steer the choice. When
// all are in use the result is still VXR_OK, with no index and previousRole untouched, so callers
// have to test the index.
VxResult nrv_getEmptyContainer(NrvContext& ctx, NrvRole role, std::optional<ContainerIndex>& index,
                               NrvRole* previousRole) {
    LogScope log(kModule, __func__, {logHex("role", role)});
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    VX_TRY(log, checkRole(ctx, role));
    index.reset();
    // Runs to the maximum and not to the end of the list: with four records, all in use, and room
    // for 15, the answer is 4.
    for (size_t i = 0; i < info.maximum; ++i) {
        // Records beyond those that the card holds are free.
        const ContainersInfoRecord record = i < info.records.size() ? info.records[i] : ContainersInfoRecord{};
        if (record.is_used) continue;
        // An unknown role in the first free record ends the search with an error; later records
        // are not tried.
        VX_TRY(log, checkRole(ctx, record.role_id));
        index = static_cast<ContainerIndex>(i);
        if (previousRole != nullptr) *previousRole = record.role_id;
        log.add({logHex("*originalRole", record.role_id)});
        break;
    }
    log.add({logInt("*containerIndex", index ? int32_t{*index} : -1)});
    return log.leave(VXR_OK);
}

VxResult nrv_checkContainerMapWrite(NrvContext& ctx, MutableBytes newMap) {
    LogScope log("nrv_fs", "nrv_checkCMapValidWrite", {logInt("size", newMap.size())});
    ContainersMap current;
    VX_TRY(log, nrv_getContainersMap(ctx, current));
    // A shorter map is accepted if it ends on a whole record: 172 bytes are two records, 100 leave
    // 14 over. The upper limit also keeps current.record(i) inside the present map in the loop
    // below.
    if (newMap.size() > current.bytes.size()) return log.leave(CKR_DEVICE_MEMORY);
    if (newMap.size() % kContainerMapRecordSize != 0) return log.leave(CKR_ATTRIBUTE_VALUE_INVALID);
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    const size_t records = std::min(info.records.size(), newMap.size() / kContainerMapRecordSize);
    for (size_t i = 0; i < records; ++i) {
        if (!info.records[i].is_used || !nrv_isReadOnlyContainer(info.records[i])) continue;
        const MutableBytes fresh = newMap.subspan(i * kContainerMapRecordSize, kContainerMapRecordSize);
        const ContainerMapRecord before = current.record(i);
        const ContainerMapRecord after = decodeContainerMapRecord(fresh);
        const char* changed = nullptr;
        if (before.guid.view() != after.guid.view()) {
            changed = "wszGuid";
        } else if (before.sigKeySizeBits != after.sigKeySizeBits) {
            changed = "wSignKeySizeBits";
        } else if (before.keyExchangeKeySizeBits != after.keyExchangeKeySizeBits) {
            changed = "wExchKeySizeBits";
        } else if ((before.flags & kContainerValid) != (after.flags & kContainerValid)) {
            changed = "Flags";
        }
        if (changed) {
            const ByteView old = current.bytes.view().subspan(i * kContainerMapRecordSize, kContainerMapRecordSize);
            return log.fail(VXR_CONTAINER_READ_ONLY, changed,
                            {logInt("i", i), logBytes("&oldContainersMap.containersMap[i]", old),
                             logBytes("&newContainersMap.containersMap[i]", fresh)});
        }
        // Flags going from 0x01 to 0x03 get this far, since only kContainerValid is compared, and
        // are set back to 0x01 in the caller's buffer.
        encodeContainerMapRecord(before, fresh);
    }
    return log.leave(VXR_OK);
}

VxResult nrv_SetContainerRoleIdentifier(NrvContext& ctx, ContainerIndex index, NrvRole role) {
    LogScope log(kModule, __func__, {logInt("index", index), logHex("role", valueOf(role))});
    if (!nrv_isValidRole(role)) return log.leave(VXR_BAD_ARGUMENT);
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    if (index >= info.records.size()) return log.fail(CKR_ARGUMENTS_BAD, "Invalid container index");
    ContainersInfoRecord& record = info.records[index];
    if (nrv_isReadOnlyContainer(record)) return log.leave(VXR_CONTAINER_READ_ONLY);
    if (!record.is_used) return log.fail(CKR_ARGUMENTS_BAD, "Invalid container index");
    if (role == NrvRole::Admin) return log.fail(VXR_BAD_STATE, "Impossible to set container role to ADMIN");
    // A static key keeps the role that it was made for; only a signature key of role 3 may be handed on.
    const bool mayChange = record.role_id == NrvRole::Role3 && record.signature.bit_size != 0;
    if (ctx.facts.isStaticProfile && record.role_id != role && !mayChange) {
        return log.fail(VXR_BAD_STATE, "Impossible to change container role for static profile cards");
    }
    // Each key of the container takes the role: one left under the old role would still ask for the old PIN.
    for (const ContainerKeySlot* slot : {&record.signature, &record.exchange}) {
        if (!ctx.facts.isPlusCard || slot->key_spec == KeySpec::None) continue;
        ContainerKey key;
        VX_TRY(log, nrv_getKeyId(ctx, {.container = index, .keySpec = slot->key_spec}, key));
        VX_TRY(log, nrv_setKeyRole(ctx, key.keyId, role));
    }
    // Set after the keys, so that the record names the new role only once each key has taken it.
    record.role_id = role;
    return log.leave(nrv_setContainersInfo(ctx, info));
}
