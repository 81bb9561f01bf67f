#include "Norvane/containers/containers_info.h"

#include "Norvane/card/card_props.h"
#include "Norvane/containers/net_records_memo.h"
#include "Norvane/fs/read.h"
#include "Norvane/net/container_methods.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/byte_reader.h"
#include "log/log.h"
#include "pcsc/reader_driver.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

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

// The .NET card describes each container on its own. A container that the card will not describe gets an empty
// record, so that one bad container does not hide the others; a failure on the way to the card ends the list, for it
// would pass every container for an empty one.
VxResult readNetRecord(NrvContext& ctx, ContainerIndex index, ContainersInfoRecord& record) {
    LogScope log(kModule, "nrvnet_getContainerInfo", {logInt("index", index)});
    record = {};
    Buffer description;
    const VxResult described = nrvnet_getCAPIContainer(ctx, index, description);
    if (isTransportFailure(described)) return log.leave(described);
    if (described != VXR_OK) return log.leave(VXR_OK);
    record.is_used = true;
    decodeNetContainer(description.view(), record);

    Buffer value;
    VxResult result = nrvnet_getContainerProperty(ctx, index, NetContainerProperty::Role, value);
    if (isTransportFailure(result)) return log.leave(result);
    if (result == VXR_OK && value.size() == 1) record.role_id = value[0] == 0 ? NrvRole::User : NrvRole{value[0]};
    result = nrvnet_getContainerProperty(ctx, index, NetContainerProperty::GeneratedOnCard, value);
    if (isTransportFailure(result)) return log.leave(result);
    if (result == VXR_OK && value.size() == 2) {
        record.signature.is_obkg = value[0];
        record.exchange.is_obkg = value[1];
    }
    return log.leave(VXR_OK);
}

VxResult readNetRecords(NrvContext& ctx, ContainersInfo& info) {
    CardPropertiesRecord props;
    VX_TRY(nrv_readCardProps(ctx, props));
    if (recallNetRecords(ctx.publicCache, props.maxContainers, info)) return VXR_OK;
    const uint32_t callsBefore = ctx.netCalls;
    ContainersInfo read;
    read.maximum = props.maxContainers;
    for (size_t i = 0; i < read.maximum; ++i) {
        ContainersInfoRecord record;
        VX_TRY(readNetRecord(ctx, static_cast<ContainerIndex>(i), record));
        VX_TRY(read.records.push(record));
    }
    // A read that asked the card anything depends on more than the cache: an answer that is not kept there, a refusal
    // for want of a login, a lost answer or a lack of memory may come out otherwise next time.
    if (ctx.netCalls == callsBefore) rememberNetRecords(ctx.publicCache, read);
    info = std::move(read);
    return VXR_OK;
}

// On a CC card whose PINs are linked, a key of a linked role answers to the target of the role's link, which is the
// role whose login logs both in.
VxResult applyPinLinks(NrvContext& ctx, ContainersInfo& info) {
    if (!ctx.facts.isCC) return VXR_OK;
    PinLinkCCStatus status = kLinkStatusNone;
    VX_TRY(nrv_pinLinkGetCCStatus(ctx, status));
    if (status != kLinkStatusLinked) return VXR_OK;
    std::array<std::optional<NrvRole>, kRoleCount> targets = {};
    for (ContainersInfoRecord& record : info.records) {
        if (record.role_id == NrvRole::User || !nrv_isValidRole(record.role_id)) continue;
        std::optional<NrvRole>& target = targets[nrv_roleToIndex(record.role_id)];
        if (!target) {
            PinLink link;
            VX_TRY(nrv_pinLinkGetRoleLink(ctx, record.role_id, link));
            target = link.targetRole;
        }
        if (*target != NrvRole::None) record.role_id = *target;
    }
    return VXR_OK;
}

}  // namespace

VxResult nrv_getContainersInfo(NrvContext& ctx, ContainersInfo& info) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet) return log.leave(readNetRecords(ctx, info));
    ContainersInfo read;
    VX_TRY(log, readMdRecords(ctx, read));
    VX_TRY(log, applyPinLinks(ctx, read));
    log.add({logInt("count", read.records.size()), logInt("max", read.maximum)});
    info = std::move(read);
    return log.leave(VXR_OK);
}

VxResult nrv_getContainerInfo(NrvContext& ctx, ContainerIndex index, ContainersInfoRecord& record) {
    LogScope log(kModule, __func__, {logInt("index", index)});
    if (ctx.facts.isNet) {
        // The .NET card describes each container on its own: one record needs none of the others. An index beyond
        // its containers is refused here, so that no call on it reaches the card.
        if (index >= kNetMaxContainers) return log.leave(VXR_BAD_ARGUMENT);
        ContainersInfoRecord read;
        VX_TRY(log, readNetRecord(ctx, index, read));
        record = read;
        return log.leave(VXR_OK);
    }
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    if (index >= info.records.size()) return log.leave(VXR_BAD_ARGUMENT);
    record = info.records[index];
    return log.leave(VXR_OK);
}
