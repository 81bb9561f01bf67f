#include "Norvane/containers/containers_info.h"

#include "Norvane/card/card_props.h"
#include "Norvane/fs/read.h"
#include "Norvane/pin/pin_links.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";

VxResult readMdRecords(NrvContext& ctx, ContainersInfo& info) {
    CardPropertiesRecord props;
    VX_TRY(nrv_readCardProps(ctx, props));
    if (props.maxContainers < 1) return CKR_DEVICE_ERROR;
    Buffer content;
    VX_TRY(nrv_readFile(ctx, kFileContainersInfo, content));

    size_t count = content.size() / kContainersInfoRecordSize;
    if (count > props.maxContainers) {
        if (!propIsOn("SkipContainersValidation")) {
            logMessage(
                "Perso not valid, the number of containers in EF0002(ContainersInfo) higher than max containers number "
                "reported in EF0001(CardProperties)");
            return CKR_DEVICE_ERROR;
        }
        count = props.maxContainers;
    }
    ContainersInfo read;
    read.maximum = props.maxContainers;
    ByteReader in(content.view());
    for (size_t i = 0; i < count; ++i) {
        ContainersInfoRecordBytes bytes{};
        (void)in.copyTo(bytes);
        VX_TRY(read.records.push(decodeContainersInfoRecord(bytes)));
    }
    info = std::move(read);
    return VXR_OK;
}

// A CC card whose PINs are linked lets the linked role guard the keys of another.
VxResult applyPinLinks(NrvContext& ctx) {
    if (!ctx.facts.isCC) return VXR_OK;
    bool linked = false;
    VX_TRY(nrv_hasPinLinks(ctx, linked));
    // TODO(#9): the roles that a link of the CC profile gives to the keys of another.
    return linked ? VXR_NOT_SUPPORTED : VXR_OK;
}

}  // namespace

ContainersInfoRecord decodeContainersInfoRecord(const ContainersInfoRecordBytes& bytes) {
    ContainersInfoRecord record;
    ByteReader in(bytes);
    uint8_t used = 0;
    uint8_t role = 0;
    uint8_t signatureSpec = 0;
    uint8_t exchangeSpec = 0;
    // The record has room for every field, so none of these reads can fail.
    (void)(in.u8(used) && in.u8(role) && in.u8(record.signature.is_obkg) && in.u8(record.exchange.is_obkg) &&
           in.be16(record.signature.bit_size) && in.be16(record.exchange.bit_size) && in.u8(signatureSpec) &&
           in.u8(exchangeSpec) && in.u8(record.ecdh_logon));
    record.is_used = used != 0;
    record.role_id = static_cast<NrvRole>(role);
    record.signature.key_spec = static_cast<KeySpec>(signatureSpec);
    record.exchange.key_spec = static_cast<KeySpec>(exchangeSpec);
    return record;
}

ContainersInfoRecordBytes encodeContainersInfoRecord(const ContainersInfoRecord& record) {
    ContainersInfoRecordBytes bytes{};
    ByteWriter out(bytes);
    out.u8(record.is_used ? 1 : 0)
        .u8(valueOf(record.role_id))
        .u8(record.signature.is_obkg)
        .u8(record.exchange.is_obkg)
        .be16(record.signature.bit_size)
        .be16(record.exchange.bit_size)
        .u8(valueOf(record.signature.key_spec))
        .u8(valueOf(record.exchange.key_spec))
        .u8(0);
    return bytes;
}

VxResult nrv_getContainersInfo(NrvContext& ctx, ContainersInfo& info) {
    LogScope log(kModule, __func__);
    // TODO(#8): the .NET card's containers.
    if (ctx.facts.isNet) return log.leave(VXR_NOT_SUPPORTED);
    ContainersInfo read;
    VX_TRY(log, readMdRecords(ctx, read));
    VX_TRY(log, applyPinLinks(ctx));
    log.add({logInt("count", read.records.size()), logInt("max", read.maximum)});
    info = std::move(read);
    return log.leave(VXR_OK);
}

VxResult nrv_getContainerInfo(NrvContext& ctx, ContainerIndex index, ContainersInfoRecord& record) {
    LogScope log(kModule, __func__, {logInt("index", index)});
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    if (index >= info.records.size()) return log.leave(VXR_BAD_ARGUMENT);
    record = info.records[index];
    return log.leave(VXR_OK);
}
