// The calls that a floor of the engine makes to one above it, where the work of a lower floor needs what a higher one
// keeps: the card keeps some of its own state in its files, and secure messaging, once opened again, reads the PIN
// states anew. The top floor fills the one table (model/engine_calls.cpp), and every context points at it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Norvane/key_spec.h"
#include "Norvane/roles.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

struct NrvContext;
struct PkcsAttr;

struct EngineCalls {
    // What link/ needs of the card: the check of its format, before the chip gives random bytes, and whether no
    // container is in use (the free-container count is the maximum), which decides how secure messaging opens.
    VxResult (*checkValidFormat)(NrvContext& ctx);
    VxResult (*noContainerUsed)(NrvContext& ctx, bool& none);

    // A card found changed is taken up anew, as it was first, before its marker is read.
    VxResult (*takeUpCardAnew)(NrvContext& ctx);

    // The card's properties and figures, which card/ keeps in a file of its own: `used` bytes more are taken from the
    // free-space figure (fewer for a negative figure), a file grows only where `needed` bytes are free, and a file is
    // written only on a writable card.
    VxResult (*updateFreeSpace)(NrvContext& ctx, int64_t used);
    VxResult (*checkFreeSpace)(NrvContext& ctx, size_t needed);
    VxResult (*checkCardWritable)(NrvContext& ctx);

    // The containers, which containers/ keeps: whether the key files of a container stay read-only, the check of a new
    // container map against the read-only containers of the present one (which it may change in place), and the map
    // held, which goes once a new one is written.
    bool (*isReadOnlyContainer)(NrvContext& ctx, ContainerIndex index);
    VxResult (*checkContainerMapWrite)(NrvContext& ctx, MutableBytes newMap);
    void (*containerMapWritten)(NrvContext& ctx);

    // What pin/ knows of the roles: which roles unblock `role`'s PIN, and whether the PIN links and the
    // administrator's link are as a valid card has them.
    VxResult (*pinUnblockRole)(NrvContext& ctx, NrvRole role, NrvRole& unblockingRole);
    VxResult (*checkPinLinks)(NrvContext& ctx);
    VxResult (*checkAdminPinLink)(NrvContext& ctx);

    // A login or an unblocking without a PIN asks the user for one, through ui/.
    VxResult (*promptLogin)(NrvContext& ctx, NrvRole role);
    VxResult (*promptChangePin)(NrvContext& ctx, NrvRole role);

    // What a login needs of the containers: the role that guards a container's key, and that of the static key of a
    // use and size (VXR_NOT_FOUND where there is none); the repaired container map handed out is written once the
    // user is logged in.
    VxResult (*keyRole)(NrvContext& ctx, ContainerIndex container, KeySpec keySpec, NrvRole& role);
    VxResult (*staticKeyRole)(NrvContext& ctx, uint8_t keyUsage, uint16_t keySize, NrvRole& role);
    VxResult (*flushContainerMap)(NrvContext& ctx);

    // The PIN states cached by pin/, dropped when secure messaging is opened again and then read anew.
    void (*dropPinStates)(NrvContext& ctx);
    VxResult (*readPinStates)(NrvContext& ctx);

    // A text of the token-information object that objects/ shows, and the token's label padded with spaces.
    VxResult (*readTokenText)(NrvContext& ctx, PkcsAttr& attr);
    void (*tokenLabel)(NrvContext& ctx, PkcsAttr& attr);

    // A container is found by the full name that its object shows (objects/), and a private key object is deleted as
    // its container's key is (md/).
    VxResult (*containerName)(NrvContext& ctx, ContainerIndex index, PkcsAttr& attr);
    VxResult (*deleteContainerKey)(NrvContext& ctx, ContainerIndex index, bool signature);
};

extern const EngineCalls kEngineCalls;
