// The pin-link file as the engine reads and writes it, the link templates of the CC schema, and the choice of
// derivations for a new link. Only CC cards have links; every other card answers VXR_NOT_FOUND.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_link_records.h"
#include "TOOL/base/buffer.h"
#include "log/log.h"

// The record's fields, and the file's with the records in use, for a LogScope.
void nrv_pinLinkLogRecord(const LogScope& log, const char* name, const PinLink& link);
void nrv_pinLinkLogConfig(const LogScope& log, const char* name, const PinLinkConfig& config);

// The invalid records that name the role, each of them logged.
InvalidLinks nrv_pinLinkFindInvalidRecs(const PinLinkConfig& config, NrvRole role);

// False on a card that cannot link PINs, and when the card has no link file.
VxResult nrv_hasPinLinks(NrvContext& ctx, bool& linked);

// VXR_NOT_FOUND on a card without links and for a missing file; CKR_DATA_INVALID for a file of another size, version
// or schema, which only the repair rewrites. `config` holds an empty file on every failure.
VxResult nrv_pinLinkGetConfig(NrvContext& ctx, PinLinkConfig& config);
VxResult nrv_pinLinkCheckConfig(NrvContext& ctx);
// Makes the file when it is missing.
VxResult nrv_pinLinkSetConfig(NrvContext& ctx, PinLinkConfig config);

// The record of the target in that state, or an empty one; without a file too. PinLinkState::Current finds an old
// record when the target has no current one.
VxResult nrv_pinLinkGetTarget(NrvContext& ctx, NrvRole targetRole, PinLinkState state, PinLink& link);
// Replaces the target's record in `currentState`, or takes a free one: CKR_GENERAL_ERROR when none is free.
VxResult nrv_pinLinkSetTarget(NrvContext& ctx, NrvRole targetRole, PinLinkState currentState, const PinLink& link);
// Every record of the target, in any state.
VxResult nrv_pinLinkClearTarget(NrvContext& ctx, NrvRole targetRole);
// The next current record of the source after `link`, which starts empty: VXR_NO_MORE_ITEMS and an empty record at
// the end.
VxResult nrv_pinLinkFindSource(NrvContext& ctx, NrvRole sourceRole, PinLink& link);

// The link that the CC schema gives the role: VXR_NOT_FOUND on another card, VXR_BAD_DATA for another schema,
// VXR_NO_MORE_ITEMS for a role that the schema leaves out.
VxResult nrv_pinLinkGetDerivationTypeScheme(NrvContext& ctx, NrvRole role, PinLink& link);

struct LinkDerivations {
    PinLinkDerivation source = PinLinkDerivation::None;
    PinLinkDerivation target = PinLinkDerivation::None;
};

// For a new link of the two roles and the value typed for it. CKR_ARGUMENTS_BAD for one role at both ends.
VxResult nrv_pinLinkSelectDerivation(NrvContext& ctx, NrvRole sourceRole, NrvRole targetRole, ByteView typed,
                                     LinkDerivations& derivations);

// The current link in which the role takes part: the one of its CC template, or an empty record for a role without.
VxResult nrv_pinLinkGetRoleLink(NrvContext& ctx, NrvRole role, PinLink& link);

// Whether the role has a current link in which the administrator is at one end.
VxResult nrv_pinLinkInvolvesAdmin(NrvContext& ctx, NrvRole role, bool& involves);
