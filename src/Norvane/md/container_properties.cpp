/*
 * Reads and writes single fields of a container's record under the property names that Windows
 * uses. Both entry points first fetch the records and insist that the container is in use, then
 * choose by name; a name that no branch takes ends as SCARD_E_INVALID_PARAMETER. PINs cross this
 * border as PIN ids and are kept as roles, so they are converted on the way in and out. Writing
 * takes separate paths for the .NET card and the file-system card, and the former accepts nothing
 * but the PIN identifiers.
 */
#include "Norvane/md/container_properties.h"

#include "Norvane/card/config_files.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/containers/public_keys.h"
#include "Norvane/net/container_methods.h"
#include "TOOL/base/byte_writer.h"
#include "log/log.h"
#include "windows/minidriver.h"

namespace {

constexpr const char* kModule = "nrv_md";

constexpr std::wstring_view kPinIdentifierEx = L"PIN Identifier Extended";
constexpr std::wstring_view kTsContainer = L"TS Container";

bool isPinIdentifier(std::wstring_view name) {
    return name == CCP_PIN_IDENTIFIER || name == kPinIdentifierEx;
}

// The container's record, which must be in use.
VxResult usedContainer(NrvContext& ctx, ContainerIndex index, ContainersInfo& info) {
    VX_TRY(nrv_getContainersInfo(ctx, info));
    // The index must pass both limits, since the card's maximum and the number of records read
    // need not agree; the second one guards the access below.
    if (index >= info.maximum || index >= info.records.size()) return SCARD_E_INVALID_PARAMETER;
    return info.records[index].is_used ? VXR_OK : SCARD_E_NO_KEY_CONTAINER;
}

// Whether each of the container's keys wants a touch of the sensor: the signature key's first.
VxResult touchSense(NrvContext& ctx, ContainerIndex index, const ContainersInfoRecord& record,
                    const PropertyOutput& out) {
    // Two little-endian 32-bit flags. A touch wanted for the signature key alone gives 01 00 00 00
    // 00 00 00 00.
    ByteArray<8> answer = {};
    ByteWriter writer(answer);
    for (const KeySpec spec : {record.signature.key_spec, record.exchange.key_spec}) {
        ContainerKey key;
        // An empty slot or a failed lookup counts as no touch wanted, so the answer keeps its
        // eight bytes and the query does not fail.
        const bool found =
            spec != KeySpec::None && nrv_getKeyId(ctx, {.container = index, .keySpec = spec}, key) == VXR_OK;
        writer.le32(found && nrv_isKeyProtectedTS(ctx, key.keyId));
    }
    return nrv_md_copyPropValue(answer, out);
}

VxResult readPinId(ByteView value, uint32_t& pinId) {
    ByteReader in(value);
    // The value must be exactly four bytes, little-endian: 03 00 00 00 is id 3, while a single
    // byte 03 is refused.
    return value.size() == sizeof pinId && in.le32(pinId) ? VXR_OK : SCARD_E_INVALID_PARAMETER;
}

VxResult setNetPinId(NrvContext& ctx, ContainerIndex index, ByteView value) {
    uint32_t pinId = 0;
    VX_TRY(readPinId(value, pinId));
    // Zero gets an error of its own and so must be tested before the validity check below, which
    // answers differently.
    if (pinId == 0) return SCARD_W_SECURITY_VIOLATION;
    if (pinId == kPinIdAdmin || !isValidPinId(pinId)) return SCARD_E_INVALID_PARAMETER;
    return nrvnet_setContainerProperty(ctx, index, nrv_pinIdToRole(pinId));
}

VxResult setPinId(NrvContext& ctx, ContainerIndex index, const ContainersInfoRecord& record, ByteView value) {
    uint32_t pinId = 0;
    VX_TRY(readPinId(value, pinId));
    if (pinId == 0) return SCARD_W_SECURITY_VIOLATION;
    if (pinId == kPinIdAdmin || !isValidPinId(pinId)) return SCARD_E_INVALID_PARAMETER;
    // The value is judged before the kind of card, so a malformed id gives the same error on every
    // file-system card.
    if (!ctx.facts.isPlusCard) return SCARD_E_UNSUPPORTED_FEATURE;
    // The configuration is read before the fact it concerns is consulted. The test then looks at
    // the role that guards the container now, not at the one asked for.
    VX_TRY(nrv_readRole3CRConfig(ctx));
    if (ctx.facts.role3ChallengeResponse && record.role_id == NrvRole::Role3) {
        logMessage(
            "nrv_md_setContainerProperty: changing PIN of container protected with ROLE_3 not allowed because of "
            "specific token configuration");
        return SCARD_E_INVALID_PARAMETER;
    }
    const VxResult result = nrv_SetContainerRoleIdentifier(ctx, index, nrv_pinIdToRole(pinId));
    // Two engine errors become the parameter error that Windows knows; other results pass through
    // unchanged.
    return result == CKR_ARGUMENTS_BAD || result == VXR_BAD_STATE ? SCARD_E_INVALID_PARAMETER : result;
}

}  // namespace

VxResult nrv_md_getContainerProperty(NrvContext& ctx, ContainerIndex index, std::wstring_view name,
                                     const PropertyOutput& out) {
    LogScope log(kModule, __func__, {logInt("bContainerIndex", index), logInt("cbData", out.room.size())});
    // A null buffer is refused before the card is read.
    if (out.room.data() == nullptr) return log.leave(SCARD_E_INVALID_PARAMETER);
    ContainersInfo info;
    VX_TRY(log, usedContainer(ctx, index, info));
    const ContainersInfoRecord& record = info.records[index];
    if (isPinIdentifier(name)) return log.leave(nrv_md_copyPropNumber(nrv_roleToPinId(record.role_id), out));
    // The buffer must be exactly one byte; with another size this name falls through to the
    // parameter error at the end.
    if (name == CCP_ASSOCIATED_ECDH_KEY && out.room.size() == 1) {
        const ByteArray<1> key = {record.ecdh_logon};
        return log.leave(nrv_md_copyPropValue(key, out));
    }
    if (name == kTsContainer) return log.leave(touchSense(ctx, index, record, out));
    return log.leave(SCARD_E_INVALID_PARAMETER);
}

VxResult nrv_md_setContainerProperty(NrvContext& ctx, ContainerIndex index, std::wstring_view name, ByteView value) {
    LogScope log(kModule, __func__, {logInt("bContainerIndex", index), logInt("cbData", value.size())});
    ContainersInfo info;
    VX_TRY(log, usedContainer(ctx, index, info));
    // A reference into info, not a copy: the change to ecdh_logon further down reaches the card
    // because info is written back as a whole.
    ContainersInfoRecord& record = info.records[index];
    // Stands before the split by card, so it covers both kinds and each property.
    if (nrv_isReadOnlyContainer(record)) return log.leave(VXR_CONTAINER_READ_ONLY);
    if (ctx.facts.isNet) {
        return log.leave(isPinIdentifier(name) ? setNetPinId(ctx, index, value) : SCARD_E_INVALID_PARAMETER);
    }
    if (isPinIdentifier(name)) return log.leave(setPinId(ctx, index, record, value));
    if (name == CCP_ASSOCIATED_ECDH_KEY && value.size() == 1) {
        record.ecdh_logon = value[0];
        return log.leave(nrv_setContainersInfo(ctx, info));
    }
    return log.leave(SCARD_E_INVALID_PARAMETER);
}
