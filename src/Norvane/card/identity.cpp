#include "Norvane/card/identity.h"

#include "CRYPTO/hash.h"
#include "Norvane/card/activation.h"
#include "Norvane/card/life_cycle.h"
#include "Norvane/fs/file_cache.h"
#include "Norvane/fs/read.h"
#include "Norvane/link/card_files.h"
#include "Norvane/net/file_methods.h"
#include "TOOL/base/errors.h"
#include "TOOL/base/hex.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Config";

// An identifier file shorter than a whole identifier holds only this much of one.
constexpr size_t kShortIdSize = 6;
constexpr size_t kCardIdSize = 16;
// What of the identifier goes into the digest.
constexpr size_t kDigestFrom = 4;
constexpr size_t kSerialDigestSize = 8;

constexpr uint32_t kActivationPinWaiting = 0xFF000200;
constexpr uint32_t kActivationPinBlocked = 0xFF000201;

// The card refused the read as a card does that has lost its applet or its session.
bool isLostConfiguration(VxResult result) {
    return result == VXR_ACCESS_DENIED || result == VXR_CARD_UNSUPPORTED;
}

// Reads a whole file, and reads it once more after configuring the card anew when the first read found the card lost.
VxResult readReconfiguring(NrvContext& ctx, FileId id, Buffer& content) {
    const VxResult result = nrv_readFile(ctx, id, content);
    if (!isLostConfiguration(result)) return result;
    ctx.facts.configured = false;
    VX_TRY(nrv_postInitEx(ctx, true));
    return nrv_readFile(ctx, id, content);
}

// Whether an applet that refuses commands is waiting for its activation PIN. Then the thread's last error says so.
bool awaitsActivation(NrvContext& ctx) {
    uint32_t attemptsRemaining = 0;
    if (!nrv_isActivationRequired(ctx, &attemptsRemaining)) return false;
    setThreadLastError(LastCode::Detail, attemptsRemaining != 0 ? kActivationPinWaiting : kActivationPinBlocked);
    return true;
}

// The serial file when the card has one, else the identifier, of which a short file gives only six bytes.
VxResult readSerialData(NrvContext& ctx, SerialData& data) {
    FileInfo info;
    FileId id = kFileSerialNumber;
    size_t wanted = data.bytes.size();
    data.fromSerialFile = nrv_GET_INFO(ctx, kFileSerialNumber, info) == VXR_OK;
    if (!data.fromSerialFile) {
        id = kFileCardId;
        VX_TRY(nrv_GET_INFO(ctx, kFileCardId, info));
        if (info.size < data.bytes.size()) wanted = kShortIdSize;
    }
    Buffer content;
    VX_TRY(nrv_readFile(ctx, id, content));
    data.bytes = {};
    const ByteView read = atMost(content.view(), wanted);
    (void)copyBytes(data.bytes, read);
    data.size = read.size();
    return VXR_OK;
}

VxResult nrvmd_readSN(NrvContext& ctx, SerialData& data) {
    LogScope log(kModule, __func__);
    VxResult result = readSerialData(ctx, data);
    if (result == VXR_CARD_UNSUPPORTED && awaitsActivation(ctx)) return log.leave(CKR_DEVICE_ERROR);
    if (isLostConfiguration(result)) {
        ctx.facts.configured = false;
        VX_TRY(log, nrv_postInitEx(ctx, true));
        for (const FileId id : {kFileSerialNumber, kFileCardId}) nrv_dropCachedFile(ctx, id);
        result = readSerialData(ctx, data);
    }
    VX_TRY(log, result);
    log.add({logBytes("sn_data", ByteView(data.bytes).first(data.size))});
    return log.leave(VXR_OK);
}

}  // namespace

VxResult nrv_readSN(NrvContext& ctx, SerialData& data) {
    if (!ctx.facts.isNet) return nrvmd_readSN(ctx, data);
    Buffer cardId;
    VX_TRY(nrvnet_READ(ctx, "", "cardid", cardId, true));
    data = {};
    (void)copyBytes(data.bytes, atMost(cardId.view(), data.bytes.size()));
    data.size = data.bytes.size();
    return VXR_OK;
}

VxResult nrv_getSN(NrvContext& ctx, CardSerial& serial) {
    LogScope log(kModule, __func__);
    SerialData data;
    VX_TRY(log, nrv_readSN(ctx, data));

    CardSerial made = {};
    if (data.fromSerialFile) {
        (void)copyBytes(made, ByteView(data.bytes).first(data.size));
    } else {
        Digest digest;
        VX_TRY(log, hashOf(md5Init, {ByteView(data.bytes).subspan(kDigestFrom)}, digest));
        FixedString<2 * kSerialDigestSize + 1> text;
        VX_TRY(log, hexEncode(digest.view().first(kSerialDigestSize), text));
        (void)copyBytes(made, asBytes(text.view()));
    }
    serial = made;
    log.add({logBytes("sn", serial)});
    return log.leave(VXR_OK);
}

VxResult nrv_readSerialFile(NrvContext& ctx, Buffer& content) {
    LogScope log(kModule, __func__);
    return log.leave(readReconfiguring(ctx, kFileSerialNumber, content));
}

VxResult nrv_readCardIdFile(NrvContext& ctx, Buffer& content) {
    LogScope log(kModule, __func__);
    if (ctx.facts.appVersion.inSeriesFrom(4, 4) || ctx.facts.appVersion.major == 5) {
        const VxResult result = readReconfiguring(ctx, kFileCardGuid, content);
        if (result != VXR_NOT_FOUND) return log.leave(result);
    }
    return log.leave(readReconfiguring(ctx, kFileCardId, content));
}

void nrv_GetCardId(NrvContext& ctx, PkcsAttr& attr) {
    const LogScope log(kModule, __func__);
    Buffer content;
    const VxResult result =
        ctx.facts.isNet ? nrvnet_READ(ctx, "", "cardid", content, true) : nrv_readCardIdFile(ctx, content);
    if (result != VXR_OK) {
        attrSetError(attr, result);
        return;
    }
    attrPutValue(attr, atMost(content.view(), kCardIdSize));
}
