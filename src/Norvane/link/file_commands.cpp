#include "Norvane/link/file_commands.h"

#include "Norvane/context.h"
#include "Norvane/link/transmit.h"
#include "log/log.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_fs";

constexpr uint8_t kSelectById = 0x00;
constexpr uint8_t kSelectWithFcp = 0x00;
constexpr uint8_t kSelectWithoutFcp = 0x0C;

// A selection never starts a mutual authentication: it may be one of the steps that lead to one.
constexpr Sm kSelectMode = Sm::Case3 | Sm::NoOpen;

// P1 and P2 hold the offset, and a set top bit would make P1 name a file instead.
constexpr size_t kMaxOffset = 0x7FFF;

// The control parameters of a new file.
constexpr TlvTag kTagFcp = 0x62;
constexpr TlvTag kTagSize = 0x81;
constexpr TlvTag kTagDescriptor = 0x82;
constexpr TlvTag kTagId = 0x83;
constexpr TlvTag kTagStatus = 0x8A;
constexpr TlvTag kTagSecAttr = 0x8C;
constexpr TlvTag kTagSecAttrCtl = 0x9C;

// The certification test tool wants a changing command to fail as the card answered it, without repairs.
Sm writeMode(Sm isoCase) {
    return isCertTestProcess() ? isoCase | Sm::NoRepair : isoCase;
}

void logFileInfo(const LogScope& log, const FileInfo& info) {
    log.message("file info", {logHex("type", info.type), logHex("id", info.id), logInt("size", info.size),
                              logHex("status", info.status), logSecretBytes("secAttr", info.secAttr),
                              logSecretBytes("secAttr_CTL", info.secAttr_CTL)});
}

VxResult parseSelectAnswer(const LogScope& log, FileId id, const Apdu& apdu, FileInfo& info) {
    FileInfo parsed;
    switch (decodeFcp(apdu.answer(), parsed)) {
        case FcpResult::Ok: break;
        case FcpResult::InvalidData: log.message("parse_SELECT - invalid data"); return CKR_DATA_INVALID;
        case FcpResult::InvalidTag: log.message("parse_SELECT - invalid tag"); return CKR_DATA_INVALID;
    }
    logFileInfo(log, parsed);
    if (parsed.id != id) {
        log.message("nrv_SELECT_FILE_BY_ID - selected file invalid");
        return CKR_FUNCTION_FAILED;
    }
    info = parsed;
    return VXR_OK;
}

}  // namespace

VxResult nrvSelectFile(NrvContext& ctx, FileId id, FileInfo* info, bool& cardSaysMissing) {
    LogScope log(kModule, "nrv_SELECT_FILE_BY_ID", {logHex("fid", id), logInt("withInfo", info != nullptr)});
    cardSaysMissing = false;
    Apdu apdu = info ? nrvCommand(ctx, Ins::Select, kSelectById, kSelectWithFcp, kLeMax)
                     : nrvCommand(ctx, Ins::Select, kSelectById, kSelectWithoutFcp);
    apdu.addWord(id);
    VX_TRY(log, nrvApduTransmit(ctx, kSelectMode, apdu));
    const VxResult result = apduStatusToError(apdu.sw);
    // Only the card's own word for a missing file counts as one; a failure on the way tells nothing.
    cardSaysMissing = result == VXR_NOT_FOUND;
    VX_TRY(log, result);
    return log.leave(info ? parseSelectAnswer(log, id, apdu, *info) : VXR_OK);
}

VxResult nrv_SELECT_FILE_BY_ID(NrvContext& ctx, FileId id, FileInfo* info) {
    bool cardSaysMissing = false;
    return nrvSelectFile(ctx, id, info, cardSaysMissing);
}

VxResult nrv_SELECT_FILE_BY_PATH(NrvContext& ctx, const CardPath& path, FileInfo* info) {
    // Every file of this card lies directly under the master file.
    if (path.ids.size() != 1) return VXR_BAD_ARGUMENT;
    return nrv_SELECT_FILE_BY_ID(ctx, path.ids[0], info);
}

VxResult nrv_selectMF(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    VX_TRY(log, nrv_SELECT_FILE_BY_ID(ctx, kMasterFile, nullptr));
    return log.leave(VXR_OK);
}

VxResult nrv_READ_BIN(NrvContext& ctx, MutableBytes data, SmUse smUse) {
    LogScope log(kModule, __func__, {logInt("size", data.size()), logInt("tolerant", smUse == SmUse::Tolerant)});
    const Sm mode = smUse == SmUse::Tolerant ? Sm::Case2 | Sm::NoOpen : Sm::Case2;
    size_t offset = 0;
    while (offset < data.size()) {
        if (offset > kMaxOffset) return log.leave(VXR_BAD_ARGUMENT);
        const size_t piece = std::min(kApduPartSize, data.size() - offset);
        Apdu apdu = nrvCommand(ctx, Ins::ReadBinary, highByte(offset), lowByte(offset), static_cast<int32_t>(piece));
        VX_TRY(log, nrvApduTransmit(ctx, mode, apdu));
        VX_TRY(log, apduStatusToError(apdu.sw));
        // A card may answer with less than asked for, but an answer of nothing would never end.
        const ByteView answer = apdu.answer();
        if (answer.empty()) return log.fail(VXR_END_OF_FILE, "READ BINARY answered no data");
        if (!copyBytes(data.subspan(offset), answer)) return log.fail(VXR_BAD_DATA, "READ BINARY answered too much");
        offset += answer.size();
    }
    log.add({logSecretBytes("data", data)});
    return log.leave(VXR_OK);
}

VxResult nrv_WRITE_BIN(NrvContext& ctx, size_t offset, ByteView data) {
    LogScope log(kModule, __func__, {logInt("offset", offset), logSecretBytes("data", data)});
    const Sm mode = writeMode(Sm::Case3);
    for (size_t done = 0; done < data.size();) {
        const size_t at = offset + done;
        if (at > kMaxOffset) return log.leave(VXR_BAD_ARGUMENT);
        const ByteView piece = data.subspan(done, std::min(kApduPartSize, data.size() - done));
        Apdu apdu = nrvCommand(ctx, Ins::UpdateBinary, highByte(at), lowByte(at));
        VX_TRY(log, nrvApduTransmit(ctx, mode, apdu.add(piece)));
        VX_TRY(log, apduStatusToError(apdu.sw));
        done += piece.size();
    }
    return log.leave(VXR_OK);
}

VxResult nrv_DELETE_BIN(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    Apdu apdu = nrvCommand(ctx, Ins::DeleteEf, 0x00, 0x00);
    return log.leave(nrvApduSend(ctx, writeMode(Sm::Case1), apdu));
}

VxResult nrv_CREATE_EF_BIN(NrvContext& ctx, const FileInfo& file) {
    LogScope log(kModule, __func__,
                 {logHex("fid", file.id), logInt("size", file.size), logBytes("secAttr", file.secAttr),
                  logBytes("secAttr_CTL", file.secAttr_CTL)});
    const ByteView attribute = ByteView(file.secAttr).first(nrv_secAttrLength(file.secAttr));
    const ByteView ctlAttribute = ByteView(file.secAttr_CTL).first(nrv_secAttrLength(file.secAttr_CTL));
    Apdu apdu = nrvCommand(ctx, Ins::CreateEf, 0x00, 0x00);
    apdu.openTag(kTagFcp)
        .addInnerTagWord(kTagSize, file.size)
        .addInnerTagByte(kTagDescriptor, kTransparentFile)
        .addInnerTagWord(kTagId, file.id)
        .addInnerTagByte(kTagStatus, kFileOperational)
        .openInnerTag(kTagSecAttr, attribute)
        .openInnerTag(kTagSecAttrCtl, ctlAttribute);
    return log.leave(nrvApduSend(ctx, writeMode(Sm::Case3), apdu));
}
