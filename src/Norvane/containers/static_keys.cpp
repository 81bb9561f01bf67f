#include "Norvane/containers/static_keys.h"

#include "Norvane/fs/read.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";

}  // namespace

VxResult nrv_getStaticKeyInfo(NrvContext& ctx, StaticKeyTable& table) {
    LogScope log(kModule, __func__);
    Buffer content;
    VX_TRY(log, nrv_readFile(ctx, kFileStaticKeys, content));
    VX_TRY(log, decodeStaticKeys(content.view(), table));
    log.add({logInt("count", table.size())});
    return log.leave(VXR_OK);
}

VxResult nrv_getStaticKeyBy(NrvContext& ctx, const StaticKeyFilter& filter, StaticKeyRecord& record) {
    LogScope log(kModule, __func__);
    record = {};
    StaticKeyTable table;
    VX_TRY(log, nrv_getStaticKeyInfo(ctx, table));
    const StaticKeyRecord* found = nrv_filterStaticKeyBy(table, filter);
    if (found == nullptr) return log.leave(VXR_NOT_FOUND);
    record = *found;
    return log.leave(VXR_OK);
}

VxResult nrv_getStaticReserved(NrvContext& ctx, StaticReserved& reserved) {
    LogScope log(kModule, __func__, {logInt("max", 1)});
    StaticKeyTable table;
    VX_TRY(log, nrv_getStaticKeyInfo(ctx, table));
    uint32_t rsa1024 = 0;
    uint32_t rsa2048 = 0;
    uint32_t rsa2048CC = 0;
    uint32_t ecc256 = 0;
    for (const StaticKeyRecord& record : table) {
        const bool isRsa = record.alg == 0;
        if (isRsa && record.keySize == 1024) ++rsa1024;
        if (isRsa && record.keySize == 2048) ++(record.keyUsage == kStaticKeyUsageCC ? rsa2048CC : rsa2048);
        if (!isRsa && record.keySize == 256) ++ecc256;
    }
    log.add({logInt("rsa1024", rsa1024), logInt("rsa2048", rsa2048), logInt("rsa2048CC", rsa2048CC),
             logInt("ecc256", ecc256)});
    reserved = {.rsa1024 = rsa1024, .rsa2048 = rsa2048};
    return log.leave(VXR_OK);
}
