/*
 * Translates the index and signature flag of Windows into the engine's handles and key ids, and
 * removes keys together with their records. Deletion runs in a fixed order: look up the key, take
 * it off the card, empty its slot, and, if that freed the container, update the card's counter and
 * free space. A static profile clears its keys and unbinds them instead of deleting them. The .NET
 * card deletes by container, so it leaves these paths early.
 */
#include "Norvane/md/containers.h"

#include "Norvane/card/card_figures.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/keys/key_blob.h"
#include "Norvane/keys/key_object.h"
#include "log/log.h"
#include "windows/minidriver.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_md";

// A static profile binds at most this many containers to its keys.
constexpr ContainerIndex kStaticContainers = 33;
constexpr uint8_t kFreesAContainer = 1;

ContainerKeySlot& slotOf(ContainersInfoRecord& record, bool signature) {
    return signature ? record.signature : record.exchange;
}

bool isEmpty(const ContainerKeySlot& slot) {
    // Either sign is enough: a slot that names a key spec but has a size of 0 holds no key yet.
    return slot.key_spec == KeySpec::None || slot.bit_size == 0;
}

// The card's key goes first: a record that still named it would hand it out again.
VxResult removeCardKey(NrvContext& ctx, const ContainerKey& key) {
    if (!ctx.facts.isStaticProfile) return nrv_deleteKeyPairObject(ctx, key.keyId);
    // A static key is cleared first and then unbound from its container in the key table. If
    // clearing fails, the binding stays and the key can still be found.
    VX_TRY(nrv_clearKeyPairObject(ctx, key.keyId, false));
    return nrv_updateStaticKeyId(ctx, 0, KeySpec::None, key.keyId);
}

VxResult emptySlot(NrvContext& ctx, ContainerIndex index, bool signature, bool& containerFreed) {
    ContainersInfo info;
    // The records are read afresh, because the caller holds a copy of a single record while the
    // write below needs the whole set.
    VX_TRY(nrv_getContainersInfo(ctx, info));
    if (index >= info.records.size()) return VXR_BAD_ARGUMENT;
    ContainersInfoRecord& record = info.records[index];
    // slotOf gives a reference, so this empties the slot inside info.
    slotOf(record, signature) = {};
    containerFreed = isEmpty(record.signature) && isEmpty(record.exchange);
    // Resets the whole record, not just the slots, so that the next key put here does not inherit
    // the old guarding role or logon mark.
    if (containerFreed) record = {.role_id = NrvRole::User};
    return nrv_setContainersInfo(ctx, info);
}

}  // namespace

VxResult nrv_md_getKeyHandle(NrvContext& ctx, ContainerIndex index, bool signature, NrvObjectHandle& handle,
                             PinId* pinId) {
    LogScope log(kModule, __func__, {logInt("index", index), logInt("signature", signature)});
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    if (index >= info.records.size() || !info.records[index].is_used) {
        return log.leave(SCARD_E_NO_KEY_CONTAINER);
    }
    const ContainersInfoRecord& record = info.records[index];
    // One RSA slot makes the container RSA. Asking for the signature key of a container that holds
    // just an RSA exchange key thus gives an RSA class with the spec None.
    const bool isRsa =
        record.exchange.key_spec == KeySpec::RsaExchange || record.signature.key_spec == KeySpec::RsaSignature;
    const KeySpec spec = signature ? record.signature.key_spec : record.exchange.key_spec;
    handle = makeObjectHandle(isRsa ? ObjectClass::RsaPrivateKey : ObjectClass::EcPrivateKey, spec, index);
    // The caller may pass null when it does not want the PIN.
    if (pinId != nullptr) *pinId = nrv_roleToPinId(record.role_id);
    log.add({logHex("*handleID", valueOf(handle))});
    return log.leave(VXR_OK);
}

VxResult nrv_md_getNeededLoginPin(NrvContext& ctx, const NeededLoginQuery& query, PinId& needed) {
    LogScope log(kModule, __func__,
                 {logInt("keySize", query.keySize), logInt("index", query.index), logInt("pinId", query.requested)});
    // The requested PIN stands unless the static lookup below finds another role.
    needed = query.requested;
    if (query.staticKey && ctx.facts.isStaticProfile && !isCertTestProcess() && query.requested == kPinIdUser &&
        query.signature) {
        // The size is tested before it is narrowed to 16 bits: 67584 would otherwise turn into
        // 2048 and match the wrong key. The container index may run from 0 to 32.
        if (query.keySize == 0 || query.keySize > UINT16_MAX || query.index >= kStaticContainers) {
            return log.leave(SCARD_E_INVALID_PARAMETER);
        }
        const auto bits = static_cast<uint16_t>(query.keySize);
        const KeyIdQuery lookup = {.keySpec = keySpecFromAlg(valueOf(KeyUsage::Signature), valueOf(query.alg), bits),
                                   .keySize = bits,
                                   .container = query.index,
                                   .lookUpStatic = true};
        KeyId keyId = 0;
        NrvRole role = NrvRole::User;
        VX_TRY(log, nrv_getKeyId_md(ctx, lookup, keyId, &role));
        needed = nrv_roleToPinId(role);
    }
    log.add({logInt("*neededPinId", needed)});
    return log.leave(VXR_OK);
}

VxResult nrv_md_deleteContainerKey(NrvContext& ctx, ContainerIndex index, bool signature) {
    LogScope log(kModule, __func__, {logInt("index", index), logInt("signature", signature)});
    ContainersInfoRecord record;
    VX_TRY(log, nrv_getContainerInfo(ctx, index, record));
    // Comes before the read-only test, so deleting a key that is not there succeeds even in a
    // read-only container.
    if (!record.is_used || isEmpty(slotOf(record, signature))) return log.leave(VXR_OK);
    if (nrv_isReadOnlyContainer(record)) return log.leave(VXR_CONTAINER_READ_ONLY);
    // The .NET card deletes a container's keys only together: one key of two cannot go alone, and taking the other
    // with it would lose a key that the caller kept.
    if (ctx.facts.isNet) {
        if (!isEmpty(slotOf(record, !signature))) return log.fail(VXR_NOT_SUPPORTED, "The other key stays");
        // For this card the container index itself serves as the key id.
        return log.leave(nrv_deleteKeyPairObject(ctx, index));
    }
    ContainerKey key;
    const VxResult resolved =
        nrv_getKeyId(ctx, {.container = index, .keySpec = slotOf(record, signature).key_spec}, key);
    // A key generation cut short on a static profile marks the slot in use before the key table binds the key to it:
    // the card then holds no key of the slot to release, and only the record is left to empty.
    if (!(ctx.facts.isStaticProfile && resolved == VXR_NOT_FOUND)) {
        VX_TRY(log, resolved);
        VX_TRY(log, removeCardKey(ctx, key));
    }

    bool containerFreed = false;
    VX_TRY(log, emptySlot(ctx, index, signature, containerFreed));
    if (!containerFreed) return log.leave(VXR_OK);
    // Reached when both slots are empty; a container that keeps its other key has returned above.
    VX_TRY(log, nrv_addCardPropsCounter(ctx, kFreesAContainer));
    // The size is widened to a signed type before the minus sign, so an unsigned value cannot
    // wrap. The key is filled in here, since off a static profile a failed lookup has already
    // returned.
    if (!ctx.facts.isStaticProfile) VX_TRY(log, nrv_updateFreeSpace(ctx, -int64_t{nrv_keyBlobSize(key.keySize)}));
    return log.leave(VXR_OK);
}

VxResult nrv_md_clearKeySlot(NrvContext& ctx, ContainerIndex index, bool signature) {
    LogScope log(kModule, __func__, {logInt("index", index), logInt("signature", signature)});
    if (ctx.facts.isNet) {
        ContainersInfoRecord record;
        VX_TRY(log, nrv_getContainerInfo(ctx, index, record));
        // The card replaces a key in place, and keeps the container's other key.
        if (record.is_used && !isEmpty(slotOf(record, !signature))) {
            return log.leave(nrv_isReadOnlyContainer(record) ? VXR_CONTAINER_READ_ONLY : VXR_OK);
        }
    }
    return log.leave(nrv_md_deleteContainerKey(ctx, index, signature));
}

VxResult nrv_md_deleteContainer(NrvContext& ctx, ContainerIndex index) {
    LogScope log(kModule, __func__, {logInt("index", index)});
    // Here one call takes the whole container. Deleting key by key would be refused as long as the
    // other slot is full.
    if (ctx.facts.isNet) {
        ContainersInfoRecord record;
        VX_TRY(log, nrv_getContainerInfo(ctx, index, record));
        if (!record.is_used) return log.leave(VXR_OK);
        if (nrv_isReadOnlyContainer(record)) return log.leave(VXR_CONTAINER_READ_ONLY);
        return log.leave(nrv_deleteKeyPairObject(ctx, index));
    }
    // The exchange key goes first; if that fails, the signature key is not touched. The second
    // call reads the record again and so sees the slot that the first one emptied.
    VX_TRY(log, nrv_md_deleteContainerKey(ctx, index, false));
    return log.leave(nrv_md_deleteContainerKey(ctx, index, true));
}
