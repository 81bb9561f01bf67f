#include "Norvane/containers/container_role.h"

#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/context.h"
#include "Norvane/pin/change.h"
#include "log/log.h"

VxResult nrv_SetContainerRoleIdentifier(NrvContext& ctx, ContainerIndex index, NrvRole role) {
    // the log module as traces have always spelt it
    LogScope log("nrv_FormaFiles", __func__, {logInt("index", index), logHex("role", valueOf(role))});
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
    record.role_id = role;
    return log.leave(nrv_setContainersInfo(ctx, info));
}
