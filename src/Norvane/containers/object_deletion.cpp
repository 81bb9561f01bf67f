#include "Norvane/containers/object_deletion.h"

#include "Norvane/card/card_props.h"
#include "Norvane/containers/cert_objects.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/p11_objects.h"
#include "Norvane/containers/root_store.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/engine_calls.h"
#include "Norvane/fs/delete.h"
#include "Norvane/fs/directory.h"
#include "Norvane/pin/pin_flows.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

bool isContainerObject(ObjectClass objectClass) {
    switch (objectClass) {
        case ObjectClass::Certificate:
        case ObjectClass::RsaPublicKey:
        case ObjectClass::RsaPrivateKey:
        case ObjectClass::EcPublicKey:
        case ObjectClass::EcPrivateKey: return true;
        default: return false;
    }
}

bool isSignatureSlot(NrvObjectHandle handle) {
    return usageOf(keySpecOf(handle)) == KeyUsage::Signature;
}

// A root certificate, or one whose container is gone, stands for itself: in use, the user's, with a key of its kind.
ContainersInfoRecord substituteRecord(NrvObjectHandle handle) {
    ContainersInfoRecord record = {.is_used = true, .role_id = NrvRole::User};
    ContainerKeySlot& slot = isSignatureSlot(handle) ? record.signature : record.exchange;
    slot = {.bit_size = 1, .key_spec = keySpecOf(handle)};
    return record;
}

}  // namespace

VxResult nrv_isCCKey(NrvContext& ctx, NrvObjectHandle handle, bool& isCC) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    if (!isContainerObject(classOf(handle))) return log.leave(VXR_BAD_ARGUMENT);
    isCC = false;
    if (!ctx.facts.isNet && ctx.facts.isCC && ctx.facts.isStaticProfile) {
        StaticKeyRecord record;
        const VxResult found =
            nrv_getStaticKeyBy(ctx, {.keySpec = keySpecOf(handle), .container = indexOf(handle)}, record);
        if (found != VXR_OK && found != VXR_NOT_FOUND) return log.leave(found);
        isCC = found == VXR_OK && record.roleId == nrv_getSignRole(ctx);
    }
    log.add({logInt("*isCC", isCC)});
    return log.leave(VXR_OK);
}

VxResult nrv_checkContainerModifiable(NrvContext& ctx, NrvObjectHandle handle) {
    const ObjectClass objectClass = classOf(handle);
    if (!isContainerObject(objectClass)) return VXR_OK;
    ContainersInfoRecord record;
    const VxResult known = nrv_getContainerInfo(ctx, indexOf(handle), record);
    if (known == VXR_BAD_ARGUMENT) return VXR_OK;  // a root certificate's index lies beyond the records
    VX_TRY(known);
    bool locked = false;
    if (!nrv_isReadOnlyContainer(record, &locked)) return VXR_OK;
    if (objectClass != ObjectClass::Certificate) {
        logMessage("Container is RO");
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    if (!locked) return VXR_OK;
    logMessage("Certificate is RO");
    return CKR_ATTRIBUTE_READ_ONLY;
}

VxResult nrv_delCertObject(NrvContext& ctx, NrvObjectHandle handle) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    CardPropertiesRecord props;
    VX_TRY(log, nrv_readCardProps(ctx, props));
    const ContainerIndex index = indexOf(handle);
    const bool isRoot = index >= props.maxContainers;
    ContainersInfoRecord record = substituteRecord(handle);
    if (!isRoot) {
        ContainersInfoRecord own;
        VX_TRY(log, nrv_getContainerInfo(ctx, index, own));
        if (own.is_used) record = own;
    }
    FileDir mscp;
    FileDir p11;
    VX_TRY(log, nrv_listMscpFiles(ctx, mscp));
    VX_TRY(log, nrv_readFileDir(ctx, kP11Dir, p11));
    const CertFilePlaces places =
        nrv_formatCertHandleToObjIDs(index, usageOf(keySpecOf(handle)), mscp, p11, props.maxContainers);
    if (places.mscp) {
        Buffer certificate;
        const VxResult read = nrv_readCertificateObj(ctx, mscp[*places.mscp], certificate);
        if (read != VXR_OK && read != VXR_NOT_FOUND) return log.leave(read);
        if (read == VXR_OK && isRoot) VX_TRY(log, nrv_MSROOTS_DeleteCert(ctx, certificate.view()));
    }
    bool locked = false;
    if (nrv_isReadOnlyContainer(record, &locked) && locked) return log.leave(VXR_FILE_READ_ONLY);
    if (!places.p11) return log.leave(VXR_OK);
    const VxResult deleted = nrv_DELETE(ctx, kP11Dir, p11[*places.p11].name.view());
    return log.leave(deleted == VXR_NOT_FOUND ? VXR_OK : deleted);
}

VxResult nrv_delCACertMDObject(NrvContext& ctx, NrvObjectHandle handle) {
    return nrv_MSROOTS_DeleteCert2(ctx, handle);
}

VxResult nrv_delPubKey(NrvContext& ctx, NrvObjectHandle handle) {
    return nrv_deleteP11PubKeyObject(ctx, handle);
}

VxResult nrv_delPrvKey(NrvContext& ctx, NrvObjectHandle handle) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    const ContainerIndex index = indexOf(handle);
    ContainersInfoRecord record;
    VX_TRY(log, nrv_getContainerInfo(ctx, index, record));
    if (nrv_isReadOnlyContainer(record)) return log.leave(VXR_CONTAINER_READ_ONLY);
    const KeySpec spec = keySpecOf(handle);
    (void)nrv_delPubKey(ctx, publicKeyHandle(spec, index));
    // Only the key's own slot is emptied; the container's other key stays, and the container with it.
    VX_TRY(log, ctx.engine->deleteContainerKey(ctx, index, isSignatureSlot(handle)));
    return log.leave(nrv_deleteP11PrivKeyObject(ctx, handle));
}
