#include "Norvane/containers/p11_objects.h"

#include "Norvane/containers/container_name.h"
#include "Norvane/containers/object_deletion.h"
#include "Norvane/context.h"
#include "Norvane/fs/delete.h"
#include "Norvane/fs/directory.h"
#include "Norvane/net/file_methods.h"
#include "TOOL/base/strings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormatP11";

constexpr size_t kIndexCount = 255;

CardName objectName(std::string_view prefix, const char* kind, ContainerIndex index) {
    CardName name;
    (void)strPrintf(name, "%.3s%s%02x", prefix.data(), kind, index);
    return name;
}

VxResult deleteIfThere(NrvContext& ctx, const CardName& name) {
    const VxResult result = nrv_DELETE(ctx, kP11Dir, name.view());
    return result == VXR_NOT_FOUND ? VXR_OK : result;
}

VxResult mdEmptyName(NrvContext& ctx, std::string_view prefix, ContainerIndex& index) {
    FileDir files;
    VX_TRY(nrv_readFileDir(ctx, kRootDir, files));
    if (ctx.facts.maxObjects != 0 && files.size() >= ctx.facts.maxObjects) return CKR_DEVICE_MEMORY;
    DirDir dirs;
    VX_TRY(nrv_readDirDir(ctx, dirs));
    if (!nrv_findDirIndex(dirs, kP11Dir)) {
        index = 0;
        return VXR_OK;
    }
    for (size_t candidate = 0; candidate < kIndexCount; ++candidate) {
        const auto at = static_cast<ContainerIndex>(candidate);
        if (!nrv_findEF(files, kP11Dir, objectName(prefix, "puk", at).view())) {
            index = at;
            return VXR_OK;
        }
    }
    return CKR_DEVICE_MEMORY;
}

// The .NET card lists a directory's names in ascending order.
VxResult netEmptyName(NrvContext& ctx, std::string_view prefix, ContainerIndex& index) {
    FileDir files;
    VX_TRY(nrvnet_getFiles(ctx, kP11Dir, files));
    const CardName kind = objectName(prefix, "puk", 0);
    size_t candidate = 0;
    for (const FileDirRecord& file : files) {
        if (!file.name.view().starts_with(kind.view().substr(0, 6))) continue;
        ContainerIndex listed = 0;
        if (const VxResult parsed = nrv_parseNameIndex(file.name.view(), listed); parsed != VXR_OK) {
            logMessage("Invalid file name - index,continue", {logHex("rv", parsed)});
            continue;
        }
        if (listed == candidate)
            ++candidate;
        else if (listed > candidate)
            break;
    }
    if (candidate >= kIndexCount) return CKR_DEVICE_MEMORY;
    index = static_cast<ContainerIndex>(candidate);
    return VXR_OK;
}

}  // namespace

CardName computeObjectNameData(bool isPrivate, ContainerIndex index) {
    return objectName(isPrivate ? "pri" : "pub", "puk", index);
}

CardName computeObjectNamePrivateKey(bool isPrivate, ContainerIndex index) {
    return objectName(isPrivate ? "pri" : "pub", "prk", index);
}

VxResult nrv_getEmptyObjectName(NrvContext& ctx, std::string_view prefix, CardName& name, ContainerIndex& index) {
    LogScope log(kModule, __func__, {logString("pref1", prefix), logString("pref2", "puk"), logInt("start_index", 0)});
    if (prefix != "pub" && prefix != "pri") return log.leave(VXR_BAD_ARGUMENT);
    ContainerIndex found = 0;
    VX_TRY(log, ctx.facts.isNet ? netEmptyName(ctx, prefix, found) : mdEmptyName(ctx, prefix, found));
    name = objectName(prefix, "puk", found);
    index = found;
    log.add({logString("tName", name.view()), logInt("*out_index", index)});
    return log.leave(VXR_OK);
}

VxResult nrv_deleteP11PrivKeyObject(NrvContext& ctx, NrvObjectHandle handle) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    const ContainerIndex index = indexOf(handle);
    VX_TRY(log, deleteIfThere(ctx, computeObjectNamePrivateKey(true, index)));
    return log.leave(deleteIfThere(ctx, computeObjectNamePrivateKey(false, index)));
}

VxResult nrv_deleteP11PubKeyObject(NrvContext& ctx, NrvObjectHandle handle) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    VX_TRY(log, nrv_checkContainerModifiable(ctx, handle));
    const ContainerIndex index = indexOf(handle);
    VX_TRY(log, deleteIfThere(ctx, computeObjectNameData(false, index)));
    return log.leave(deleteIfThere(ctx, computeObjectNameData(true, index)));
}
