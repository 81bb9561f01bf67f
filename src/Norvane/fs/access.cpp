/*
 * Translates between access kinds, the security attributes of card files and the three rights
 * bytes of the .NET card, and tells which files must not be written. A check takes the attribute
 * that governs on the present reader and looks up the condition of one access mode in it. For a
 * new file, nrv_buildFileAC joins the conditions of its kind with the secure-messaging conditions
 * that nrv_GetSMACInfo reads from the card. Whether a key object is read-only depends on its
 * container, which is asked for through the engine table.
 */
#include "Norvane/fs/access.h"

#include <cctype>

#include "Norvane/context.h"
#include "Norvane/engine_calls.h"
#include "Norvane/fs/read.h"
#include "Norvane/link/card_files.h"
#include "TOOL/base/hex.h"
#include "log/log.h"

namespace {

// Conditions whose low nibble is one of these ask nothing of the reader.
constexpr uint8_t kConditionAlways = 0x00;
constexpr uint8_t kConditionAlwaysToo = 0x0A;

const SecAttr& governingAttribute(const NrvContext& ctx, const FileInfo& file) {
    return ctx.facts.ctlReader ? file.secAttr_CTL : file.secAttr;
}

// In an attribute 43 18 12 00 the mode bits down to update (0x02) are 0x42, two bits, so byte 2
// gives the condition 0x12; for read it is byte 3. A failed lookup leaves kConditionNever, which
// counts as a refusal.
uint8_t conditionOf(const NrvContext& ctx, const FileInfo& file, uint8_t accessMode) {
    uint8_t condition = kConditionNever;
    (void)nrv_secAttrGetSC(governingAttribute(ctx, file), accessMode, condition);
    return condition;
}

}  // namespace

bool nrv_isReadFree(const NrvContext& ctx, const FileInfo& file) {
    const uint8_t condition = conditionOf(ctx, file, kAccessRead);
    if (condition == kConditionNever) return false;
    // The high nibble plays no part: 0x40 is free to read, 0x18 is not.
    const uint8_t demand = condition & 0x0F;
    return demand == kConditionAlways || demand == kConditionAlwaysToo;
}

// True means that deleting is possible under some condition, not that the present login meets it.
bool nrv_isDeleteAllowed(const NrvContext& ctx, const FileInfo& file) {
    return conditionOf(ctx, file, kAccessDelete) != kConditionNever;
}

// Only an exact triple is recognised. The bytes 6, 6, 6 that netAccessBytesOf gives for Everyone
// are not in the table and come back as Unknown.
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
    // Everyone and Permanent become Unknown too, as do bytes outside the enum.
    switch (record.access) {
        case FileAccessKind::EveryoneReadUserWrite:
        case FileAccessKind::UserWriteExecute:
        case FileAccessKind::EveryoneReadAdminWrite:
        case FileAccessKind::UserReadWrite:
        case FileAccessKind::AdminReadWrite: return record.access;
        default: return FileAccessKind::Unknown;
    }
}

namespace {

struct NewFileConditions {
    FileAccessKind kind;
    uint8_t deleteCondition;
    uint8_t updateCondition;
    uint8_t readCondition;
};

// 0xFF stays 0xFF whatever bits are later joined to it, so what is forbidden here stays forbidden.
constexpr NewFileConditions kNewFileConditions[] = {
    {FileAccessKind::EveryoneReadUserWrite, 0x18, 0x18, 0x00},  {FileAccessKind::UserWriteExecute, 0x18, 0x18, 0xFF},
    {FileAccessKind::EveryoneReadAdminWrite, 0x12, 0x12, 0x00}, {FileAccessKind::UserReadWrite, 0x18, 0x18, 0x18},
    {FileAccessKind::AdminReadWrite, 0x12, 0x12, 0x12},         {FileAccessKind::Permanent, 0xFF, 0x12, 0x00},
};

// The bytes of the card's secure-messaging conditions that are added to those of each access mode.
constexpr size_t kSmacDelete = 15;
// The offsets lie two apart because each mode has a pair of bytes, the second for contactless
// readers: update uses 17 and 18.
constexpr size_t kSmacUpdate = 17;
constexpr size_t kSmacRead = 19;

bool isParsedIndex(std::string_view digits) {
    // Exactly two digits, so the number fits a byte. The cast is needed because isxdigit is
    // undefined for negative char values.
    return digits.size() == 2 &&
           std::ranges::all_of(digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The key objects of the token layer name their container: "pubpuk05", "priprk0a".
bool isReadOnlyKeyObject(NrvContext& ctx, std::string_view name) {
    if (!(name.starts_with("pub") || name.starts_with("pri"))) return false;
    const std::string_view kind = name.substr(3, 3);
    if (kind != "puk" && kind != "prk") return false;
    // The name has at least six characters once its kind has matched, so this substr cannot throw.
    const std::string_view digits = name.substr(6);
    if (!isParsedIndex(digits)) {
        logMessage("Failed to parse file name", {logString("name", name)});
        return false;
    }
    // The digits are hexadecimal: "priprk0a" asks about container 10.
    return ctx.engine->isReadOnlyContainer(ctx, static_cast<ContainerIndex>(parseHex(digits)));
}

}  // namespace

VxResult nrv_GetSMACInfo(NrvContext& ctx, SmAccessInfo& info) {
    LogScope log("nrv_Config", __func__);
    Buffer file;
    const VxResult result = nrv_readFile(ctx, kFileSmAccessInfo, file);
    // A card without this file is no error: `info` is then all zeros and adds nothing to the
    // conditions of a new file.
    if (result != VXR_OK && result != VXR_NOT_FOUND) return log.leave(result);
    info = {};
    (void)copyBytes(info, atMost(file.view(), info.size()));
    log.add({logBytes("smAccessInfo", info)});
    return log.leave(VXR_OK);
}

VxResult nrv_buildFileAC(NrvContext& ctx, FileAccessKind kind, FileInfo& file) {
    SmAccessInfo smac{};
    VX_TRY(nrv_GetSMACInfo(ctx, smac));
    // Stays in force for kinds that the table lacks, such as Everyone and Unknown: all three modes
    // are then free, apart from what secure messaging adds.
    NewFileConditions conditions = {kind, 0x00, 0x00, 0x00};
    for (const NewFileConditions& entry : kNewFileConditions) {
        if (entry.kind == kind) conditions = entry;
    }
    // The conditions must follow the mode byte as delete, update, read, the order in which
    // nrv_secAttrGetSC counts them. A delete condition of 0x18 with a card byte of 0x40 becomes
    // 0x58.
    const auto attribute = [&](size_t shift) -> SecAttr {
        return {kAccessDelete | kAccessUpdate | kAccessRead,
                static_cast<uint8_t>(conditions.deleteCondition | smac[kSmacDelete + shift]),
                static_cast<uint8_t>(conditions.updateCondition | smac[kSmacUpdate + shift]),
                static_cast<uint8_t>(conditions.readCondition | smac[kSmacRead + shift])};
    };
    file.secAttr = attribute(0);
    file.secAttr_CTL = attribute(1);
    return VXR_OK;
}

// Invalid, Unknown and Permanent have no counterpart in these rights, so the caller must be ready
// for an empty result.
std::optional<NetAccessBytes> netAccessBytesOf(FileAccessKind kind) {
    switch (kind) {
        case FileAccessKind::EveryoneReadUserWrite: return NetAccessBytes{6, 6, 4};
        case FileAccessKind::UserWriteExecute: return NetAccessBytes{2, 3, 0};
        case FileAccessKind::EveryoneReadAdminWrite: return NetAccessBytes{6, 4, 4};
        case FileAccessKind::UserReadWrite: return NetAccessBytes{6, 6, 0};
        case FileAccessKind::AdminReadWrite: return NetAccessBytes{6, 0, 0};
        case FileAccessKind::Everyone: return NetAccessBytes{6, 6, 6};
        default: return std::nullopt;
    }
}

std::optional<NetAccessBytes> netAccessBytesOf(DirAccessKind kind) {
    switch (kind) {
        case DirAccessKind::User: return NetAccessBytes{6, 6, 4};
        case DirAccessKind::Admin: return NetAccessBytes{6, 4, 4};
        default: return std::nullopt;
    }
}

VxResult nrv_checkCardWritable(NrvContext& ctx) {
    return ctx.engine->checkCardWritable(ctx);
}

VxResult nrv_checkFileWritable(NrvContext& ctx, std::string_view dir, std::string_view name) {
    // Both names are cut first, so that a longer spelling is judged as the file it would reach on
    // the card.
    const CardName cutDir = cardName(dir);
    const CardName cutName = cardName(name);
    // The assignment for kP11Dir below cannot undo a true found here, since that needs an empty
    // directory name.
    bool readOnly = cutDir.empty() && cutName.view() == "cardsis";
    // Certificate files stay writable whatever their container.
    if (cutDir.view() == kP11Dir) readOnly = isReadOnlyKeyObject(ctx, cutName);
    logMessage("isReadOnlyFile", {logInt("bReadOnly", readOnly)});
    return readOnly ? VXR_FILE_READ_ONLY : VXR_OK;
}
