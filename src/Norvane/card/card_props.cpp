#include "Norvane/card/card_props.h"

#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "Norvane/net/card_methods.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Config";

// The .NET card has no such record: its card module tells whether it is read-only.
VxResult readNetRecord(NrvContext& ctx, CardPropsSource source, CardPropertiesRecord& record) {
    ByteArray<1> readOnly{};
    VX_TRY(nrvnet_getCardPropertyExact(ctx, NetProperty::ReadOnly, 0, readOnly,
                                       source == CardPropsSource::Card ? NetCache::Bypass : NetCache::Use));
    record = {.maxContainers = kNetMaxContainers, .readOnly = readOnly[0]};
    return VXR_OK;
}

// The record as the card holds it.
VxResult readRecord(NrvContext& ctx, CardPropsSource source, CardPropertiesRecord& record) {
    if (ctx.facts.isNet) return readNetRecord(ctx, source, record);
    if (source == CardPropsSource::Card) {
        ByteArray<kCardPropsSize> file{};
        VX_TRY(nrv_SELECT_FILE_BY_ID(ctx, kFileCardProps));
        VX_TRY(nrv_READ_BIN(ctx, file));
        return decodeCardProps(file, record) ? VXR_OK : VXR_BAD_DATA;
    }
    Buffer file;
    VX_TRY(nrv_readFile(ctx, kFileCardProps, file));
    return decodeCardProps(file.view(), record) ? VXR_OK : VXR_BAD_DATA;
}

}  // namespace

VxResult nrv_readCardProps_Ex(NrvContext& ctx, CardPropertiesRecord& record, CardPropsSource source) {
    LogScope log(kModule, __func__, {logInt("mode", source)});
    CardPropertiesRecord read;
    VX_TRY(log, readRecord(ctx, source, read));
    // Such a card is shown as full, so that nobody tries to write to it.
    if (propIsOn("ForceMDReadOnly")) {
        read.freeSpace = 0;
        read.readOnly = 1;
        read.freeContainers = 0;
    }
    ctx.facts.maxContainers = read.maxContainers;
    record = read;
    log.add({logInt("cardProp->max_containers", read.maxContainers)});
    return log.leave(VXR_OK);
}

VxResult nrv_readCardProps(NrvContext& ctx, CardPropertiesRecord& record) {
    return nrv_readCardProps_Ex(ctx, record, CardPropsSource::Cache);
}

VxResult nrv_readStoredCardProps(NrvContext& ctx, CardPropertiesRecord& record) {
    LogScope log(kModule, __func__);
    CardPropertiesRecord read;
    VX_TRY(log, readRecord(ctx, CardPropsSource::Cache, read));
    ctx.facts.maxContainers = read.maxContainers;
    record = read;
    return log.leave(VXR_OK);
}

// The engine only ever changes the record in part.
VxResult nrv_writeCardProps(NrvContext& ctx, const CardPropertiesRecord& record) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet) return log.leave(VXR_OK);
    CardPropertiesRecord written = record;
    // What the setting forces was never the card's, and must not become it.
    if (propIsOn("ForceMDReadOnly")) {
        CardPropertiesRecord stored;
        VX_TRY(log, nrv_readStoredCardProps(ctx, stored));
        written.freeSpace = stored.freeSpace;
        written.readOnly = stored.readOnly;
        written.freeContainers = stored.freeContainers;
    }
    return log.leave(nrvmd_WRITE(ctx, kFileCardProps, encodeCardProps(written)));
}

VxResult nrv_checkWritable(NrvContext& ctx, CardPropsSource source) {
    CardPropertiesRecord record;
    VX_TRY(nrv_readCardProps_Ex(ctx, record, source));
    return record.readOnly != 0 ? CKR_TOKEN_WRITE_PROTECTED : VXR_OK;
}

VxResult nrv_getCardProperty(NrvContext& ctx, uint8_t& readOnly) {
    LogScope log("nrv_engine", __func__);
    if (ctx.facts.smartCardType != SmartCardType::FileSystem) return log.leave(CKR_FUNCTION_FAILED);
    CardPropertiesRecord record;
    VX_TRY(log, nrv_readCardProps(ctx, record));
    readOnly = record.readOnly;
    log.add({logSecretBytes("*value", bytesOf(readOnly))});
    return log.leave(VXR_OK);
}
