#include "Norvane/card/profile.h"

#include "Norvane/card/card_props.h"
#include "Norvane/engine_calls.h"
#include "Norvane/fs/read.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_engine";

constexpr size_t kContainersInfoRecordSize = 11;
constexpr size_t kContainerMapRecordSize = 86;

constexpr uint32_t kCapabilitiesVersion = 0x02020001;
constexpr uint16_t kMaxDataSize = 512;
constexpr uint8_t kCertifiedLevel = 2;

// A card was personalised for more containers than it has room for in its records.
VxResult holdsTooManyRecords(NrvContext& ctx, FileId id, size_t recordSize, size_t maximum) {
    FileInfo info;
    const VxResult result = nrv_GET_INFO(ctx, id, info);
    if (result == VXR_NOT_FOUND) return VXR_OK;
    VX_TRY(result);
    return info.size / recordSize > maximum ? CKR_DEVICE_MEMORY : VXR_OK;
}

// The card's container records must agree with the number of containers that it offers, unless the setting lets the
// engine use the first records and pass the others by, as it reads them.
VxResult nrv_checkProfile(NrvContext& ctx) {
    if (ctx.facts.isNet || propIsOn("SkipContainersValidation")) return VXR_OK;
    CardPropertiesRecord props;
    VX_TRY(nrv_readCardProps(ctx, props));
    VX_TRY(holdsTooManyRecords(ctx, kFileContainersInfo, kContainersInfoRecordSize, props.maxContainers));
    return holdsTooManyRecords(ctx, kFileCmapFile, kContainerMapRecordSize, props.maxContainers);
}

}  // namespace

VxResult nrv_checkValidFormatInternal(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    if (propIsOn("DisableCheckProfile")) return log.leave(VXR_OK);
    VX_TRY(log, nrv_checkProfile(ctx));
    // A broken administrator's link leaves the card to its repair.
    const VxResult links = ctx.engine->checkPinLinks(ctx);
    if (links == VXR_NOT_FOUND) return log.leave(VXR_OK);
    VX_TRY(log, links);
    const VxResult admin = ctx.engine->checkAdminPinLink(ctx);
    return log.leave(admin == CKR_DATA_INVALID ? CKR_DEVICE_ERROR : admin);
}

NrvCapabilities nrv_getCapabilities(NrvContext& ctx) {
    const NrvCardFacts& facts = ctx.facts;
    return {
        .version = kCapabilitiesVersion,
        .fips = facts.isFIPS ? kCertifiedLevel : uint8_t{0},
        .maxDataSize = kMaxDataSize,
        .unmanagedProfile = facts.unmanagedProfile,
        .initialized = true,
        .commonCriteria = facts.isCC ? kCertifiedLevel : uint8_t{0},
    };
}
