#include "Norvane/containers/default_container.h"

#include "Norvane/containers/cert_objects.h"
#include "Norvane/containers/certificates.h"
#include "Norvane/context.h"
#include "Norvane/engine_calls.h"
#include "TOOL/base/text_encoding.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

uint8_t flagsOf(const ContainersMap& map, size_t index) {
    return map.record(index).flags;
}

void setFlags(ContainersMap& map, size_t index, uint8_t flags) {
    ContainerMapRecord record = map.record(index);
    record.flags = flags;
    encodeContainerMapRecord(record,
                             map.bytes.bytes().subspan(index * kContainerMapRecordSize, kContainerMapRecordSize));
}

std::optional<size_t> firstWithFlags(const ContainersMap& map, uint8_t flags) {
    for (size_t index = 0; index < map.count(); ++index) {
        if (flagsOf(map, index) == flags) return index;
    }
    return std::nullopt;
}

// Every marked record loses its mark; whether there was one.
bool unmarkAll(ContainersMap& map) {
    bool marked = false;
    for (size_t index = 0; index < map.count(); ++index) {
        if (flagsOf(map, index) != kContainerValidDefault) continue;
        setFlags(map, index, kContainerValid);
        marked = true;
    }
    return marked;
}

bool isValid(const ContainersMap& map, size_t index) {
    return index < map.count() && (flagsOf(map, index) & kContainerValid) != 0;
}

}  // namespace

VxResult nrv_getFirstSCLogonContainer(NrvContext& ctx, const ContainersMap& map, std::optional<ContainerIndex>& index) {
    FileDir files;
    VX_TRY(nrv_listMscpFiles(ctx, files));
    for (size_t at = 0; at < map.count() && at <= UINT8_MAX; ++at) {
        const ContainerMapRecord record = map.record(at);
        if (record.flags != kContainerValid) continue;
        const KeyUsage usage = record.keyExchangeKeySizeBits != 0 ? KeyUsage::Exchange : KeyUsage::Signature;
        const CertFileNames names = nrv_formatContIndexToCertName(static_cast<uint32_t>(at), usage, false);
        const std::optional<size_t> place = nrv_findEF(files, kMscpDir, names.mscp.view());
        if (!place) continue;
        Buffer certificate;
        VX_TRY(nrv_readCertificateObj(ctx, files[*place], certificate));
        if (nrv_isSmartCardLogonCert(certificate.view())) {
            index = static_cast<ContainerIndex>(at);
            return VXR_OK;
        }
    }
    index.reset();
    return VXR_OK;
}

VxResult nrv_getDefaultContainer(NrvContext& ctx, std::optional<ContainerIndex>& index) {
    LogScope log(kModule, __func__);
    ContainersMap map;
    VX_TRY(log, nrv_getContainersMap(ctx, map));
    std::optional<size_t> found = firstWithFlags(map, kContainerValidDefault);
    if (!found) {
        std::optional<ContainerIndex> logon;
        VX_TRY(log, nrv_getFirstSCLogonContainer(ctx, map, logon));
        found = logon ? std::optional<size_t>(*logon) : firstWithFlags(map, kContainerValid);
    }
    if (found && *found > UINT8_MAX) found.reset();
    index = found ? std::optional<ContainerIndex>(static_cast<ContainerIndex>(*found)) : std::nullopt;
    log.add({logInt("*index", found ? static_cast<int64_t>(*found) : -1)});
    return log.leave(VXR_OK);
}

VxResult nrv_setDefaultContainer(NrvContext& ctx, std::optional<ContainerIndex> index, bool logon) {
    LogScope log(kModule, __func__,
                 {logInt("index", index ? static_cast<int64_t>(*index) : -1), logInt("scLogon", logon)});
    ContainersMap map;
    VX_TRY(log, nrv_getContainersMap(ctx, map));
    // A record that holds no container is never marked: Windows would log on with a container that is not there.
    if (logon && index && isValid(map, *index)) {
        (void)unmarkAll(map);
        setFlags(map, *index, kContainerValidDefault);
        return log.leave(nrvmd_setContainersMap(ctx, map));
    }
    if (firstWithFlags(map, kContainerValidDefault)) return log.leave(VXR_OK);
    std::optional<ContainerIndex> chosen;
    VX_TRY(log, nrv_getFirstSCLogonContainer(ctx, map, chosen));
    std::optional<size_t> marked = chosen ? std::optional<size_t>(*chosen) : firstWithFlags(map, kContainerValid);
    if (!marked) return log.leave(VXR_OK);
    setFlags(map, *marked, kContainerValidDefault);
    return log.leave(nrvmd_setContainersMap(ctx, map));
}

VxResult nrv_resetDefaultContainer(NrvContext& ctx) {
    LogScope log(kModule, __func__, {logInt("scLogon", 1)});
    ContainersMap map;
    VX_TRY(log, nrv_getContainersMap(ctx, map));
    if (!unmarkAll(map)) return log.leave(VXR_OK);
    // The first container takes the mark, unless its record is empty: then the first that holds a container.
    const std::optional<size_t> first =
        isValid(map, 0) ? std::optional<size_t>(0) : firstWithFlags(map, kContainerValid);
    if (first) setFlags(map, *first, kContainerValidDefault);
    return log.leave(nrvmd_setContainersMap(ctx, map));
}

VxResult nrv_findContainerFull(NrvContext& ctx, std::string_view name, std::optional<ContainerIndex>& index) {
    LogScope log(kModule, __func__, {logString("name", name)});
    index.reset();
    FixedWideString<kContainerNameChars> shortName;
    if (!name.empty() && !utf8ToUtf16(name, shortName)) return log.leave(VXR_OK);  // longer than any short name
    ContainersMap map;
    VX_TRY(log, nrv_getContainersMap(ctx, map));
    for (int32_t found = -1;;) {
        nrv_findContainerW(map, shortName.view(), found);
        if (found < 0 || found > UINT8_MAX) return log.leave(VXR_OK);
        log.message("SAME SHORT CONTAINER NAME, CHECK FULL NAME", {logInt("index", found)});
        PkcsAttr full = attrInit(VXCKA_CAPI_KEY_CONTAINER);
        const VxResult read = ctx.engine->containerName(ctx, static_cast<ContainerIndex>(found), full);
        if (read == CKR_FUNCTION_FAILED) continue;  // a record that holds no container
        VX_TRY(log, read);
        if (full.error == VXR_OK && asText(full.value.view()) == name) {
            log.message("SAME FULL NAME");
            log.message("SAME FULL CONTAINER NAME FOUND", {logInt("index", found)});
            index = static_cast<ContainerIndex>(found);
            return log.leave(VXR_OK);
        }
    }
}
