#include "Norvane/fs/access.h"

#include "Norvane/context.h"

namespace {

// Conditions whose low nibble is one of these ask nothing of the reader.
constexpr uint8_t kConditionAlways = 0x00;
constexpr uint8_t kConditionAlwaysToo = 0x0A;

const SecAttr& governingAttribute(const NrvContext& ctx, const FileInfo& file) {
    return ctx.facts.ctlReader ? file.secAttr_CTL : file.secAttr;
}

uint8_t conditionOf(const NrvContext& ctx, const FileInfo& file, uint8_t accessMode) {
    uint8_t condition = kConditionNever;
    (void)nrv_secAttrGetSC(governingAttribute(ctx, file), accessMode, condition);
    return condition;
}

}  // namespace

bool nrv_isReadFree(const NrvContext& ctx, const FileInfo& file) {
    const uint8_t condition = conditionOf(ctx, file, kAccessRead);
    if (condition == kConditionNever) return false;
    const uint8_t demand = condition & 0x0F;
    return demand == kConditionAlways || demand == kConditionAlwaysToo;
}

bool nrv_isDeleteAllowed(const NrvContext& ctx, const FileInfo& file) {
    return conditionOf(ctx, file, kAccessDelete) != kConditionNever;
}

FileAccessKind nrv_mdAccessFromAcBytes(const NetAccessBytes& bytes) {
    struct Mapping {
        NetAccessBytes bytes;
        FileAccessKind kind;
    };
    constexpr Mapping kMappings[] = {
        {{6, 6, 4}, FileAccessKind::EveryoneReadUserWrite},  {{6, 6, 0}, FileAccessKind::UserReadWrite},
        {{6, 4, 4}, FileAccessKind::EveryoneReadAdminWrite}, {{6, 0, 0}, FileAccessKind::AdminReadWrite},
        {{2, 3, 0}, FileAccessKind::UserWriteExecute},
    };
    for (const Mapping& mapping : kMappings) {
        if (mapping.bytes == bytes) return mapping.kind;
    }
    return FileAccessKind::Unknown;
}

FileAccessKind nrv_mdAccessFromFileRec(const FileDirRecord& record) {
    switch (record.access) {
        case FileAccessKind::EveryoneReadUserWrite:
        case FileAccessKind::UserWriteExecute:
        case FileAccessKind::EveryoneReadAdminWrite:
        case FileAccessKind::UserReadWrite:
        case FileAccessKind::AdminReadWrite: return record.access;
        default: return FileAccessKind::Unknown;
    }
}
