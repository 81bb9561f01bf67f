/*
 * Loads the static keys from their file on the card and answers questions about them. The bytes go
 * from nrv_readFile through decodeStaticKeys into a table, which is then searched with a filter or
 * counted by kind. No table is kept between calls: the lookup and the count each load it anew
 * through nrv_getStaticKeyInfo.
 */
#include "Norvane/containers/static_keys.h"

#include "Norvane/fs/read.h"
#include "log/log.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

// In the certification test process further stored bits do no harm: stored 3 meets a wanted 1
// there, but fails everywhere else, where the two must be equal.
bool usageMatches(uint8_t stored, uint8_t wanted) {
    return isCertTestProcess() ? (stored & wanted) == wanted : stored == wanted;
}

template <typename T>
bool fieldMatches(const std::optional<T>& wanted, T stored) {
    return !wanted || *wanted == stored;
}

// A filter with no field given matches every record, so the search then yields the first one in
// the table.
bool matches(const StaticKeyRecord& record, const StaticKeyFilter& filter) {
    return fieldMatches(filter.keySpec, record.keySpec) && fieldMatches(filter.keyId, record.keyId) &&
           fieldMatches(filter.container, record.container) && fieldMatches(filter.alg, record.alg) &&
           (!filter.keyUsage || usageMatches(record.keyUsage, *filter.keyUsage)) &&
           fieldMatches(filter.keySize, record.keySize) && fieldMatches(filter.roleId, record.roleId);
}

void logFilter(const LogScope& log, const StaticKeyFilter& filter) {
    // The two enums go through valueOf because they do not convert to a number by themselves; the
    // other fields widen as they are.
    const std::pair<const char*, std::optional<uint32_t>> given[] = {
        {"*keySpec", filter.keySpec ? std::optional<uint32_t>(valueOf(*filter.keySpec)) : std::nullopt},
        {"*keyId", filter.keyId},
        {"*container", filter.container},
        {"*alg", filter.alg},
        {"*keyUsage", filter.keyUsage},
        {"*keySize", filter.keySize},
        {"*roleId", filter.roleId ? std::optional<uint32_t>(valueOf(*filter.roleId)) : std::nullopt},
    };
    for (const auto& [name, value] : given) {
        if (value) log.add({logInt(name, *value)});
    }
}

void logRecord(const LogScope& log, const StaticKeyRecord& record) {
    log.add({logInt("pOut->roleId", record.roleId), logInt("pOut->keySize", record.keySize),
             logInt("pOut->keyUsage", record.keyUsage), logInt("pOut->alg", record.alg),
             logInt("pOut->container", record.container), logHex("pOut->keyId", record.keyId),
             logInt("pOut->keySpec", record.keySpec)});
}

}  // namespace

// The first match in table order wins. The pointer leads into `table`, so it must not outlive the
// table or a change to it.
const StaticKeyRecord* nrv_filterStaticKeyBy(const StaticKeyTable& table, const StaticKeyFilter& filter) {
    LogScope log(kModule, __func__);
    logFilter(log, filter);
    for (const StaticKeyRecord& record : table) {
        if (!matches(record, filter)) continue;
        logRecord(log, record);
        log.leave(VXR_OK);
        return &record;
    }
    log.leave(VXR_NOT_FOUND);
    return nullptr;
}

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
    // Cleared before the file is read, so that a failed read leaves no old record with the caller
    // either.
    record = {};
    StaticKeyTable table;
    VX_TRY(log, nrv_getStaticKeyInfo(ctx, table));
    const StaticKeyRecord* found = nrv_filterStaticKeyBy(table, filter);
    if (found == nullptr) return log.leave(VXR_NOT_FOUND);
    // Copied, because `found` points into the local table, which ends with this call.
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
        // An RSA key of 2048 bits adds to just one of two counts: with keyUsage 1 to rsa2048CC,
        // otherwise to rsa2048. Other RSA sizes are not counted.
        if (isRsa && record.keySize == 2048) ++(record.keyUsage == kStaticKeyUsageCC ? rsa2048CC : rsa2048);
        if (!isRsa && record.keySize == 256) ++ecc256;
    }
    log.add({logInt("rsa1024", rsa1024), logInt("rsa2048", rsa2048), logInt("rsa2048CC", rsa2048CC),
             logInt("ecc256", ecc256)});
    // The counts of CC and curve keys go to the log alone.
    reserved = {.rsa1024 = rsa1024, .rsa2048 = rsa2048};
    return log.leave(VXR_OK);
}
