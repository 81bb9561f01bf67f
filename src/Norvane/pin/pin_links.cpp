#include "Norvane/pin/pin_links.h"

#include "Norvane/fs/create.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "Norvane/pin/pin_link_derive.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_rolesLink";

// The two links of the CC schema: the administrator's key gives the PUK, and the signature PIN is the user's.
constexpr PinLink kAdminTemplate = {.sourceDerivation = PinLinkDerivation::FixedPbkdf2,
                                    .targetDerivation = PinLinkDerivation::Sha256Base64,
                                    .sourceRole = NrvRole::Admin,
                                    .targetRole = NrvRole::Role4};
constexpr PinLink kUserTemplate = {.sourceDerivation = PinLinkDerivation::Copy,
                                   .targetDerivation = PinLinkDerivation::Copy,
                                   .sourceRole = NrvRole::Role3,
                                   .targetRole = NrvRole::User};

VxResult readConfigOrEmpty(NrvContext& ctx, PinLinkConfig& config) {
    const VxResult result = nrv_pinLinkGetConfig(ctx, config);
    return result == VXR_NOT_FOUND ? VXR_OK : result;
}

}  // namespace

void nrv_pinLinkLogRecord(const LogScope& log, const char* name, const PinLink& link) {
    log.addStruct(name,
                  {logInt("sourceDerivation", valueOf(link.sourceDerivation)),
                   logInt("targetDerivation", valueOf(link.targetDerivation)), logInt("state", valueOf(link.state)),
                   logHex("sourceRole", valueOf(link.sourceRole)), logHex("targetRole", valueOf(link.targetRole)),
                   logInt("iter", link.iterations), logBytes("salt", link.salt)});
}

void nrv_pinLinkLogConfig(const LogScope& log, const char* name, const PinLinkConfig& config) {
    log.addStruct(name,
                  {logInt("ver", config.version), logInt("schema", config.schema), logInt("count", kPinLinkRecords)});
    for (const PinLink& link : config.links) {
        if (link.inUse()) nrv_pinLinkLogRecord(log, "pinLink", link);
    }
}

InvalidLinks nrv_pinLinkFindInvalidRecs(const PinLinkConfig& config, NrvRole role) {
    const InvalidLinks invalid = nrv_pinLinkGetInvalidRecs(config, role);
    for (size_t i = 0; i < invalid.count; ++i) {
        const PinLink& link = config.links[invalid.indexes[i]];
        logMessage("Found invalid record", {logInt("index", invalid.indexes[i]), logInt("state", valueOf(link.state)),
                                            logHex("targetRole", valueOf(link.targetRole))});
    }
    logMessage("nrv_pinLinkGetInvalidRecs", {logInt("*pmust_repair_len", invalid.count)});
    return invalid;
}

VxResult nrv_hasPinLinks(NrvContext& ctx, bool& linked) {
    if (ctx.facts.isNet || !ctx.facts.isCC) {
        linked = false;
        return VXR_OK;
    }
    FileInfo info;
    const VxResult found = nrv_GET_INFO(ctx, kFilePinLinks, info);
    if (found != VXR_OK && found != VXR_NOT_FOUND) return found;
    linked = found == VXR_OK;
    return VXR_OK;
}

VxResult nrv_pinLinkGetConfig(NrvContext& ctx, PinLinkConfig& config) {
    LogScope log(kModule, __func__);
    config = {};
    if (ctx.facts.isNet || !ctx.facts.isCC) return log.leave(VXR_NOT_FOUND);
    Buffer file;
    VX_TRY(log, nrv_readFile(ctx, kFilePinLinks, file));
    switch (decodePinLinkConfig(file.view(), config)) {
        case PinLinkFileFault::None: return log.leave(VXR_OK);
        case PinLinkFileFault::Size:
            return log.fail(CKR_DATA_INVALID, "incompatible data length",
                            {logInt("cData", file.size()), logInt("size", kPinLinkFileSize)});
        case PinLinkFileFault::Version:
            return log.fail(CKR_DATA_INVALID, "incompatible data version", {logInt("pinLinks->ver", file[0])});
        case PinLinkFileFault::Schema:
            return log.fail(CKR_DATA_INVALID, "incompatible data schema", {logInt("pinLinks->schema", file[1])});
    }
    return log.leave(CKR_DATA_INVALID);
}

VxResult nrv_pinLinkCheckConfig(NrvContext& ctx) {
    PinLinkConfig scratch;
    return nrv_pinLinkGetConfig(ctx, scratch);
}

VxResult nrv_pinLinkSetConfig(NrvContext& ctx, PinLinkConfig config) {
    LogScope log(kModule, __func__);
    config.version = kPinLinkVersion;
    config.schema = kPinLinkSchemaCC;
    const VxResult created = nrv_CREATE_EF_BY_ID(ctx);
    if (created != VXR_OK && created != VXR_EXISTS) return log.leave(created);
    const auto file = encodePinLinkConfig(config);
    return log.leave(nrvmd_WRITE(ctx, kFilePinLinks, file));
}

VxResult nrv_pinLinkGetTarget(NrvContext& ctx, NrvRole targetRole, PinLinkState state, PinLink& link) {
    LogScope log(kModule, __func__, {logHex("targetRole", valueOf(targetRole)), logInt("state", valueOf(state))});
    link = {};
    PinLinkConfig config;
    VX_TRY(log, readConfigOrEmpty(ctx, config));
    const PinLinkMatch match = nrv_pinLinkEnumTarget(config, targetRole, state);
    const std::optional<size_t> index = match.index ? match.index : match.old;
    if (index) link = config.links[*index];
    nrv_pinLinkLogRecord(log, "pinLink", link);
    return log.leave(VXR_OK);
}

VxResult nrv_pinLinkSetTarget(NrvContext& ctx, NrvRole targetRole, PinLinkState currentState, const PinLink& link) {
    LogScope log(kModule, __func__,
                 {logHex("targetRole", valueOf(targetRole)), logInt("current_state", valueOf(currentState))});
    nrv_pinLinkLogRecord(log, "pinLink", link);
    PinLinkConfig config;
    VX_TRY(log, readConfigOrEmpty(ctx, config));
    PinLinkMatch match = nrv_pinLinkEnumTarget(config, targetRole, currentState);
    if (currentState == PinLinkState::Current && match.index && match.old) {
        config.links[*match.old] = {};
        VX_TRY(log, nrv_pinLinkSetConfig(ctx, config));
    }
    if (!match.index) match = nrv_pinLinkEnumTarget(config, NrvRole::None, PinLinkState::Free);
    if (!match.index) {
        nrv_pinLinkLogConfig(log, "pinLinkConfig", config);
        return log.fail(CKR_GENERAL_ERROR, "Link file exhausted");
    }
    config.links[*match.index] = link;
    return log.leave(nrv_pinLinkSetConfig(ctx, config));
}

VxResult nrv_pinLinkClearTarget(NrvContext& ctx, NrvRole targetRole) {
    LogScope log(kModule, __func__,
                 {logHex("targetRole", valueOf(targetRole)), logInt("current_state", valueOf(PinLinkState::Any))});
    PinLinkConfig config;
    const VxResult read = nrv_pinLinkGetConfig(ctx, config);
    if (read == VXR_NOT_FOUND) return log.leave(VXR_OK);
    VX_TRY(log, read);
    // One record at a time, so that an interruption leaves the others as they were.
    for (std::optional<size_t> index; (index = nrv_pinLinkEnumTarget(config, targetRole, PinLinkState::Any).index);) {
        config.links[*index] = {};
        VX_TRY(log, nrv_pinLinkSetConfig(ctx, config));
    }
    return log.leave(VXR_OK);
}

VxResult nrv_pinLinkFindSource(NrvContext& ctx, NrvRole sourceRole, PinLink& link) {
    LogScope log(kModule, __func__, {logHex("sourceRole", valueOf(sourceRole))});
    PinLinkConfig config;
    const VxResult read = readConfigOrEmpty(ctx, config);
    const PinLink previous = link;
    link = {};
    VX_TRY(log, read);
    std::optional<size_t> after;
    if (previous.targetRole != NrvRole::None) {
        after = nrv_pinLinkEnumTarget(config, previous.targetRole, previous.state).index;
    }
    for (size_t index = after ? *after + 1 : 0; index < kPinLinkRecords; ++index) {
        const PinLink& candidate = config.links[index];
        if (candidate.state != PinLinkState::Current || candidate.sourceRole != sourceRole) continue;
        link = candidate;
        return log.leave(VXR_OK);
    }
    return log.leave(VXR_NO_MORE_ITEMS);
}

VxResult nrv_pinLinkGetDerivationTypeScheme(NrvContext& ctx, NrvRole role, PinLink& link) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    const auto failed = [&](VxResult rv, const char* reason, LogItems items = {}) {
        log.message(reason, items);
        return log.fail(rv, "nrv_pinLinkGetDerivationTypeScheme failed with", {logHex("rv", rv)});
    };
    PinLinkConfig config;
    const VxResult read = nrv_pinLinkGetConfig(ctx, config);
    if (read == VXR_NOT_FOUND && !ctx.facts.isCC) return failed(read, "No schema defined for non-CC device");
    if (read != VXR_OK && read != VXR_NOT_FOUND) return failed(read, "nrv_pinLinkGetConfig");
    if (config.schema != kPinLinkSchemaCC) {
        return failed(VXR_BAD_DATA, "Inappropriate link schema", {logInt("schema", config.schema)});
    }
    switch (role) {
        case NrvRole::Admin:
        case NrvRole::Role4: link = kAdminTemplate; break;
        case NrvRole::User:
        case NrvRole::Role3: link = kUserTemplate; break;
        default: return failed(VXR_NO_MORE_ITEMS, "role not in link schema");
    }
    return log.leave(VXR_OK);
}

VxResult nrv_pinLinkSelectDerivation(NrvContext& ctx, NrvRole sourceRole, NrvRole targetRole, ByteView typed,
                                     LinkDerivations& derivations) {
    LogScope log(kModule, __func__,
                 {logHex("sourceRole", valueOf(sourceRole)), logHex("targetRole", valueOf(targetRole))});
    using enum PinLinkDerivation;
    if (sourceRole == targetRole) return log.fail(CKR_ARGUMENTS_BAD, "Target & source roles are equal");
    if (targetRole == NrvRole::Admin) {
        derivations = {Copy, FixedPbkdf2};
    } else if (sourceRole == NrvRole::Admin) {
        bool isDefault = false;
        VX_TRY(log, nrv_isDefaultAdminKey(ctx, typed, isDefault));
        derivations = isDefault ? LinkDerivations{Default, Default} : LinkDerivations{FixedPbkdf2, Sha256Base64};
    } else {
        derivations = {Copy, Copy};
    }
    log.message("Selected derivation",
                {logInt("*derS", valueOf(derivations.source)), logInt("*derT", valueOf(derivations.target))});
    return log.leave(VXR_OK);
}

VxResult nrv_pinLinkGetRoleLink(NrvContext& ctx, NrvRole role, PinLink& link) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    link = {};
    PinLinkConfig config;
    const VxResult read = nrv_pinLinkGetConfig(ctx, config);
    if (read == VXR_NOT_FOUND) return log.leave(VXR_OK);
    VX_TRY(log, read);

    PinLink pattern;
    const VxResult scheme = nrv_pinLinkGetDerivationTypeScheme(ctx, role, pattern);
    if (scheme == VXR_NO_MORE_ITEMS) return log.leave(VXR_OK);
    if (scheme == VXR_OK) return log.leave(nrv_pinLinkGetTarget(ctx, pattern.targetRole, PinLinkState::Current, link));
    if (scheme != VXR_NOT_FOUND) return log.leave(scheme);

    // Without a schema: the role's own link as a target, else whether it is a source at all.
    VX_TRY(log, nrv_pinLinkGetTarget(ctx, role, PinLinkState::Current, link));
    if (link.inUse()) return log.leave(VXR_OK);
    PinLink asSource;
    const VxResult found = nrv_pinLinkFindSource(ctx, role, asSource);
    return log.leave(found == VXR_OK ? VXR_OK : found);
}

VxResult nrv_pinLinkInvolvesAdmin(NrvContext& ctx, NrvRole role, bool& involves) {
    involves = false;
    PinLink link;
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, role, link));
    involves = link.inUse() && link.state == PinLinkState::Current && link.involves(NrvRole::Admin);
    return VXR_OK;
}
