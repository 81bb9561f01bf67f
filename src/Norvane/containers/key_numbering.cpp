#include "Norvane/containers/key_numbering.h"

#include "Norvane/containers/static_keys.h"
#include "Norvane/context.h"
#include "TOOL/base/errors.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

// What a thread's last error says when a static profile has no key left of the kind asked for.
constexpr uint32_t kDetailNoStaticKey = 0xFF000027;

bool isSignatureSlotSpec(KeySpec spec) {
    return spec >= KeySpec::RsaSignature && spec <= KeySpec::EcdsaP521;
}

uint8_t staticAlgOf(KeySpec spec) {
    return isRsaKeySpec(spec) ? 0 : 1;
}

// The slot that holds the key asked for: the exchange slot unless a signature spec is asked for, and for Any the
// signature slot when the exchange slot has nothing.
const ContainerKeySlot* findSlot(const ContainersInfoRecord& record, KeySpec wanted) {
    if (!record.is_used) return nullptr;
    const auto holds = [wanted](const ContainerKeySlot& slot) {
        return slot.key_spec != KeySpec::None && (wanted == KeySpec::Any || slot.key_spec == wanted);
    };
    if (!isSignatureSlotSpec(wanted) && holds(record.exchange)) return &record.exchange;
    if ((isSignatureSlotSpec(wanted) || wanted == KeySpec::Any) && holds(record.signature)) return &record.signature;
    return nullptr;
}

VxResult noStaticKey(VxResult result) {
    setThreadLastError(LastCode::Detail, kDetailNoStaticKey);
    return result;
}

// A new key takes a free one of the table. A key that is bound already belongs to another container.
StaticKeyFilter freeKeyFilter(KeySpec spec, uint16_t bits) {
    return {.keySpec = KeySpec::None,
            .alg = staticAlgOf(spec),
            .keyUsage = static_cast<uint8_t>(usageOf(spec)),
            .keySize = bits};
}

VxResult staticKeyOf(NrvContext& ctx, const StaticKeyFilter& filter, VxResult missing, ContainerKey& key) {
    StaticKeyRecord record;
    if (const VxResult result = nrv_getStaticKeyBy(ctx, filter, record); result != VXR_OK) {
        return result == VXR_NOT_FOUND ? noStaticKey(missing) : result;
    }
    key.keyId = record.keyId;
    key.keyAlg = record.alg == 0 ? KeyAlg::Rsa : KeyAlg::Ec;
    key.keySize = record.keySize;
    key.role = record.roleId;
    key.keySpec = keySpecFromAlg(record.keyUsage, record.alg, record.keySize);
    return VXR_OK;
}

struct KeyIdBase {
    KeySpec spec;
    uint16_t bits;  // 0: any size
    uint8_t base;
};

constexpr KeyIdBase kKeyIdBases[] = {
    {KeySpec::RsaExchange, 1024, 0x10},  {KeySpec::RsaExchange, 2048, 0x30},  {KeySpec::RsaExchange, 3072, 0xB0},
    {KeySpec::RsaExchange, 4096, 0xD0},  {KeySpec::RsaSignature, 1024, 0x20}, {KeySpec::RsaSignature, 2048, 0x40},
    {KeySpec::RsaSignature, 3072, 0xC0}, {KeySpec::RsaSignature, 4096, 0xE0}, {KeySpec::EcdsaP256, 0, 0x60},
    {KeySpec::EcdsaP384, 0, 0x80},       {KeySpec::EcdsaP521, 0, 0xA0},       {KeySpec::EcdhP256, 0, 0x50},
    {KeySpec::EcdhP384, 0, 0x70},        {KeySpec::EcdhP521, 0, 0x90},
};

std::optional<uint8_t> keyIdBase(KeySpec spec, uint16_t bits) {
    for (const KeyIdBase& entry : kKeyIdBases) {
        if (entry.spec == spec && (entry.bits == 0 || entry.bits == bits)) return entry.base;
    }
    return std::nullopt;
}

}  // namespace

std::optional<KeyId> nrvNumberedKeyId(const NrvContext& ctx, KeySpec spec, uint16_t bits, ContainerIndex container) {
    const std::optional<uint8_t> base = keyIdBase(spec, bits);
    if (!base) return std::nullopt;
    if (ctx.facts.isNet) return container;
    if (ctx.facts.appVersion.isModernPlus()) {
        return static_cast<KeyId>(2 * (container + 8) + (usageOf(spec) == KeyUsage::Signature ? 1 : 0));
    }
    return static_cast<KeyId>(*base + container + 1);
}

VxResult nrv_getKeyId(NrvContext& ctx, const KeyLookup& lookup, ContainerKey& key) {
    LogScope log(kModule, __func__,
                 {logInt("checkUsed", lookup.checkUsed), logInt("is_used", lookup.isUsed),
                  logInt("check_keyspec", lookup.keySpec), logInt("container_index", lookup.container)});
    ContainerKey found;
    VX_TRY(log, nrv_getContainerInfo(ctx, lookup.container, found.record));
    if (lookup.checkUsed && found.record.is_used != lookup.isUsed) {
        return log.fail(CKR_ARGUMENTS_BAD, "Container in incompatible state");
    }

    if (ctx.facts.isStaticProfile && lookup.checkUsed && !lookup.isUsed) {
        VX_TRY(log, staticKeyOf(ctx, freeKeyFilter(lookup.keySpec, lookup.keySize), CKR_DEVICE_MEMORY, found));
    } else {
        const ContainerKeySlot* slot = findSlot(found.record, lookup.keySpec);
        const std::optional<KeyId> numbered =
            slot ? nrvNumberedKeyId(ctx, slot->key_spec, slot->bit_size, lookup.container) : std::nullopt;
        if (!numbered) return log.fail(VXR_NOT_FOUND, "No key found in container", {logInt("found", 0)});
        found.keySpec = slot->key_spec;
        found.keySize = slot->bit_size;
        found.keyAlg = algOf(slot->key_spec);
        found.role = found.record.role_id;
        found.keyId = *numbered;
        if (ctx.facts.isStaticProfile) {
            const StaticKeyFilter bound = {.keySpec = found.keySpec, .container = lookup.container};
            VX_TRY(log, staticKeyOf(ctx, bound, VXR_NOT_FOUND, found));
        }
    }
    log.add({logHex("*keyId", found.keyId), logInt("*keyAlg", found.keyAlg), logInt("*keyLen", found.keySize),
             logInt("*role", found.role), logInt("*keyspec", found.keySpec)});
    key = found;
    return log.leave(VXR_OK);
}

VxResult nrv_getKeyId_md(NrvContext& ctx, const KeyIdQuery& query, KeyId& keyId, NrvRole* role) {
    LogScope log(kModule, __func__, {logInt("container_index", query.container)});
    ContainerKey found;
    if (ctx.facts.isStaticProfile) {
        StaticKeyFilter filter = query.lookUpStatic
                                     ? freeKeyFilter(query.keySpec, query.keySize)
                                     : StaticKeyFilter{.keySpec = query.keySpec, .container = query.container};
        if (query.roleFilter != NrvRole::None) filter.roleId = query.roleFilter;
        const VxResult missing = query.lookUpStatic ? CKR_TEMPLATE_INCONSISTENT : VXR_NOT_FOUND;
        VX_TRY(log, staticKeyOf(ctx, filter, missing, found));
        if (found.keyId == 0) return log.fail(CKR_ARGUMENTS_BAD, "Invalid container index");
    } else {
        const std::optional<KeyId> numbered = nrvNumberedKeyId(ctx, query.keySpec, query.keySize, query.container);
        if (!numbered) return log.fail(VXR_NOT_FOUND, "No key found in container");
        found.keyId = *numbered;
        found.role = NrvRole::User;
    }
    log.add({logHex("*keyId", found.keyId)});
    keyId = found.keyId;
    if (role) *role = found.role;
    return log.leave(VXR_OK);
}
