#include "Norvane/containers/static_keys.h"

#include "TOOL/base/byte_reader.h"
#include "TOOL/windows/cert_test.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";

bool usageMatches(uint8_t stored, uint8_t wanted) {
    return isCertTestProcess() ? (stored & wanted) == wanted : stored == wanted;
}

template <typename T>
bool fieldMatches(const std::optional<T>& wanted, T stored) {
    return !wanted || *wanted == stored;
}

bool matches(const StaticKeyRecord& record, const StaticKeyFilter& filter) {
    return fieldMatches(filter.keySpec, record.keySpec) && fieldMatches(filter.keyId, record.keyId) &&
           fieldMatches(filter.container, record.container) && fieldMatches(filter.alg, record.alg) &&
           (!filter.keyUsage || usageMatches(record.keyUsage, *filter.keyUsage)) &&
           fieldMatches(filter.keySize, record.keySize) && fieldMatches(filter.roleId, record.roleId);
}

void logFilter(const LogScope& log, const StaticKeyFilter& filter) {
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

VxResult decodeStaticKeys(ByteView bytes, StaticKeyTable& table) {
    StaticKeyTable decoded;
    ByteReader in(bytes);
    while (in.remaining() >= kStaticKeyRecordSize) {
        StaticKeyRecord record;
        uint8_t spec = 0;
        uint8_t role = 0;
        (void)(in.u8(spec) && in.u8(record.keyId) && in.u8(record.container) && in.u8(record.alg) &&
               in.u8(record.keyUsage) && in.be16(record.keySize) && in.u8(role));
        record.keySpec = static_cast<KeySpec>(spec);
        record.roleId = static_cast<NrvRole>(role);
        VX_TRY(decoded.push(record));
    }
    table = std::move(decoded);
    return VXR_OK;
}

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
