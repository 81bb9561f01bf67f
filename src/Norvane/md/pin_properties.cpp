// The card properties of the roles' PINs: their information, strength, policy, tries and state, the check of a
// candidate PIN against the policy, and the role that the next PIN call acts on.
#include "Norvane/card/config_formats.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "Norvane/md/last_results.h"
#include "Norvane/md/property_handlers.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/pin_files.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/policy_evaluation.h"
#include "Norvane/pin/retries.h"
#include "PROPERTY/settings.h"
#include "log/log.h"
#include "pcsc/reader_driver.h"
#include "windows/minidriver.h"
#include "windows/process.h"

namespace {

constexpr uint32_t kPinInfoVersion = 6;
constexpr size_t kPinInfoAnswerSize = 36;
constexpr uint32_t kPinInfoExTail = 0x00010001;

constexpr uint32_t kStrengthPlain = 1;
constexpr uint32_t kStrengthSessionPin = 2;

// The policy answer: the fields of the policy record in another order, then the role's validity period and its
// warning days.
constexpr size_t kPolicyAnswerSize = 17;
constexpr size_t kPolicyAnswerShort = 16;
constexpr size_t kPolicyRecordFields = kPinPolicySize;
constexpr std::array<uint8_t, kPinPolicySize> kRecordFromAnswer = {0, 1, 2, 3, 10, 11, 4, 5, 6, 12, 13, 7, 8, 9};
constexpr size_t kAnswerSsoField = 9;

// The card property list holds a 6-byte validity record for each role, and from this offset a warning day count
// for each PIN identifier.
constexpr size_t kValidityRecordSize = 6;
constexpr size_t kWarningDaysBase = 42;
constexpr size_t kWarningDaysEnd = kWarningDaysBase + kRoleCount + 1;

constexpr size_t kPinInfoRecordSize = 13;

// The applet's policy object takes yes and no in its own bytes.
constexpr uint8_t kCardYes = 0x55;
constexpr uint8_t kCardNo = 0xAA;

VxResult roleOf(uint32_t pinId, NrvRole& role) {
    role = nrv_pinIdToRole(pinId);
    return role == NrvRole::None ? SCARD_E_INVALID_PARAMETER : VXR_OK;
}

uint8_t cardFlag(uint8_t value) {
    return value == 1 ? kCardYes : kCardNo;
}

// The card's answer for "PIN Information", before the additions of the caller's layer.
struct PinInfoAnswer {
    uint32_t type = 0;
    uint32_t purpose = 0;
    uint32_t changePermission = 0;
    uint32_t unblockPermission = 0;
    uint32_t cacheType = 0;
    uint32_t cacheInfo = 0;
    uint32_t flags = 0;
};

ByteWriter& writePinInfo(ByteWriter& out, const PinInfoAnswer& info) {
    return out.le32(kPinInfoVersion)
        .le32(info.type)
        .le32(info.purpose)
        .le32(info.changePermission)
        .le32(info.unblockPermission)
        .le32(kPinInfoVersion)
        .le32(info.cacheType)
        .le32(info.cacheInfo)
        .le32(info.flags);
}

// A CC card of this applet keeps its PUK from being unblocked.
bool pukHasNoUnblock(const NrvContext& ctx, PinId pinId) {
    constexpr AppletVersion kLockedPukApplet = {4, 2, 0, 4};
    return pinId == kPinIdPuk && ctx.facts.isCC && ctx.facts.appVersion == kLockedPukApplet;
}

VxResult pinInfoAnswer(NrvContext& ctx, uint32_t pinId, PinInfoAnswer& answer) {
    NrvRole role = NrvRole::None;
    VX_TRY(roleOf(pinId, role));
    NrvPinInfo info;
    VX_TRY(nrv_getPinInfo(ctx, role, info));
    AuthType authType = AuthType::Regular;
    VX_TRY(nrv_howToAuthenticate(ctx, role, OptionalPin(), authType));

    // What the reader does decides whether the holder types the PIN, except for the administrator's key.
    PinType type = info.type;
    if (role != NrvRole::Admin) {
        if (has(authType, AuthType::PinPad) && type == PinType::Regular) type = PinType::External;
        if (!has(authType, AuthType::PinPad) && type == PinType::External) type = PinType::Regular;
    }
    const uint32_t permissions = valueOf(info.permissions);
    answer = {.type = valueOf(type),
              .purpose = info.purpose,
              .changePermission = (permissions << 1) & (1U << pinId),
              .unblockPermission = pukHasNoUnblock(ctx, pinId) ? 0 : (permissions & ~valueOf(role)) << 1,
              .cacheType = info.cachePolicyType,
              .cacheInfo = info.cachePolicyInfo,
              .flags = valueOf(info.flags)};
    return VXR_OK;
}

// Single sign-on needs an applet that can keep to it.
bool honoursSso(const NrvCardFacts& facts) {
    return facts.isPlusCard && !facts.isMobile && facts.appVersion.atLeast(4, 3) && !isCertTestProcess();
}

VxResult readPropertyList(NrvContext& ctx, Buffer& file) {
    return nrv_readFile(ctx, kFilePropertyList, file);
}

VxResult fileSystemPolicy(NrvContext& ctx, uint32_t pinId, NrvRole role, ByteArray<kPolicyAnswerSize>& answer) {
    Buffer file;
    VX_TRY(nrv_readFile(ctx, kFilePinPolicy, file));
    const size_t offset = nrv_roleToIndex(role) * kPinPolicySize;
    if (file.size() < offset + kPinPolicySize) return VXR_BAD_DATA;
    const ByteView record = file.view().subspan(offset, kPinPolicySize);
    answer = {};
    for (size_t field = 0; field < kPolicyRecordFields; ++field) answer[kRecordFromAnswer[field]] = record[field];
    if (!honoursSso(ctx.facts)) answer[kAnswerSsoField] = 0;

    // A card without the list has no periods; a list that could not be read says nothing of them.
    Buffer list;
    const VxResult listed = readPropertyList(ctx, list);
    if (isTransportFailure(listed)) return listed;
    if (listed != VXR_OK) return VXR_OK;
    const size_t validity = nrv_roleToIndex(role) * kValidityRecordSize;
    if (list.size() >= validity + 2) {
        answer[14] = list[validity];
        answer[15] = list[validity + 1];
    }
    if (list.size() >= kWarningDaysEnd) answer[16] = list[kWarningDaysBase + pinId];
    return VXR_OK;
}

// The rules that a candidate PIN breaks, in the order in which the caller is told of them.
struct PinCheckAnswer {
    PinPolicyStatus rules;
    VxResult answer;
};

constexpr PinCheckAnswer kPinCheckAnswers[] = {
    {PinPolicyStatus::TooShort, 0xFFFF0001},
    {PinPolicyStatus::TooLong, 0xFFFF0002},
    {PinPolicyStatus::DigitForbidden | PinPolicyStatus::UpperForbidden | PinPolicyStatus::LowerForbidden |
         PinPolicyStatus::SpecialForbidden | PinPolicyStatus::NonAsciiForbidden,
     0xFFFF0003},
    {PinPolicyStatus::DigitMissing | PinPolicyStatus::UpperMissing | PinPolicyStatus::LowerMissing |
         PinPolicyStatus::SpecialMissing | PinPolicyStatus::NonAsciiMissing | PinPolicyStatus::LetterMissing,
     0xFFFF0004},
    {PinPolicyStatus::RepeatedChars, 0xFFFF0005},
    {PinPolicyStatus::OneCharTooOften, 0xFFFF0006},
    {PinPolicyStatus::Repeated, 0xFFFF0007},
    {PinPolicyStatus::Sequence, 0xFFFF0009},
    {PinPolicyStatus::Adjacent, 0xFFFF000A},
};

// The 36 bytes of "PIN Information" as the caller writes them.
struct PinInfoRequest {
    uint32_t version = 0;
    PinInfoAnswer info;
    uint32_t cacheVersion = 0;
};

VxResult readPinInfoRequest(ByteView value, PinInfoRequest& request) {
    if (value.size() != kPinInfoAnswerSize) return SCARD_E_INVALID_PARAMETER;
    ByteReader in(value);
    PinInfoAnswer& info = request.info;
    const bool read = in.le32(request.version) && in.le32(info.type) && in.le32(info.purpose) &&
                      in.le32(info.changePermission) && in.le32(info.unblockPermission) &&
                      in.le32(request.cacheVersion) && in.le32(info.cacheType) && in.le32(info.cacheInfo) &&
                      in.le32(info.flags);
    if (!read) return SCARD_E_INVALID_PARAMETER;
    // The card keeps a byte for each of these; a value that does not fit would be stored as another.
    const uint32_t permissions = (info.changePermission | info.unblockPermission) >> 1;
    if (info.type > valueOf(PinType::NoPin) || info.purpose > UINT8_MAX || permissions > UINT8_MAX ||
        info.cacheType > UINT8_MAX) {
        return SCARD_E_INVALID_PARAMETER;
    }
    return VXR_OK;
}

NrvPinInfo applyPinInfo(NrvPinInfo record, const PinInfoAnswer& info) {
    record.type = static_cast<PinType>(info.type);
    record.purpose = static_cast<uint8_t>(info.purpose);
    record.permissions = static_cast<NrvRole>((info.changePermission | info.unblockPermission) >> 1);
    record.cachePolicyType = static_cast<uint8_t>(info.cacheType);
    record.cachePolicyInfo = info.cacheInfo;
    record.flags = static_cast<PinFlags>(info.flags);
    return record;
}

// The role's DF3F policy object, rewritten from a policy answer and the role's PIN information record.
CardPolicyBlock policyObjectFrom(const CardPolicyBlock& stored, ByteView data, ByteView pinInfoRecord) {
    CardPolicyBlock block = stored;
    const uint8_t fields[14] = {data[0],           data[1],  data[2],  data[3],           cardFlag(data[10]),
                                data[11],          data[4],  data[5],  cardFlag(data[6]), data[7],
                                cardFlag(data[8]), data[12], data[13], cardFlag(data[9])};
    (void)copyBytes(block, fields);
    block[17] = pinInfoRecord[8];
    block[18] = pinInfoRecord[11];
    block[19] = pinInfoRecord[12];
    return block;
}

VxResult writePolicyRecord(NrvContext& ctx, NrvRole role, ByteView data) {
    Buffer file;
    VX_TRY(nrv_readFile(ctx, kFilePinPolicy, file));
    const size_t offset = nrv_roleToIndex(role) * kPinPolicySize;
    if (file.size() < offset + kPinPolicySize) return VXR_BAD_DATA;
    for (size_t field = 0; field < kPolicyRecordFields; ++field) file[offset + field] = data[kRecordFromAnswer[field]];
    VX_TRY(nrv_write(ctx, {.id = kFilePinPolicy}, file.view()));
    nrv_dropCached(ctx, "nrvPinPolicyAll");
    return VXR_OK;
}

VxResult writeValidity(NrvContext& ctx, uint32_t pinId, NrvRole role, ByteView data) {
    Buffer list;
    VX_TRY(readPropertyList(ctx, list));
    const size_t validity = nrv_roleToIndex(role) * kValidityRecordSize;
    if (list.size() < validity + kValidityRecordSize) return VXR_BAD_DATA;
    list[validity] = data[14];
    list[validity + 1] = data[15];
    if (data.size() == kPolicyAnswerSize && list.size() >= kWarningDaysEnd) list[kWarningDaysBase + pinId] = data[16];
    return nrvmd_WRITE(ctx, kFilePropertyList, list.view());
}

VxResult setFileSystemPolicy(NrvContext& ctx, uint32_t pinId, NrvRole role, ByteView data) {
    Buffer pinInfo;
    VX_TRY(nrv_readFile(ctx, kFilePinInfo, pinInfo));
    const size_t offset = nrv_roleToIndex(role) * kPinInfoRecordSize;
    if (pinInfo.size() < offset + kPinInfoRecordSize) return VXR_BAD_DATA;
    if (ctx.facts.isPlusCard) {
        CardPolicyBlock stored = {};
        VX_TRY(nrv_getPinInfoBuf(ctx, role, stored));
        const CardPolicyBlock block =
            policyObjectFrom(stored, data, pinInfo.view().subspan(offset, kPinInfoRecordSize));
        VX_TRY(nrv_setPinInfoDataBuf(ctx, role, block));
    }
    VX_TRY(writePolicyRecord(ctx, role, data));
    if (data.size() >= kPolicyAnswerShort) VX_TRY(writeValidity(ctx, pinId, role, data));
    return VXR_OK;
}

}  // namespace

VxResult nrv_getPropPinStrength(NrvContext& ctx, const PropertyOutput& out, uint32_t pinId) {
    NrvRole role = NrvRole::None;
    VX_TRY(roleOf(pinId, role));
    const bool singleLogon = propIsOn("SingleLogon");
    const bool noSessionPin = propIsOn("DisableSessionPin");
    uint32_t strength = kStrengthPlain;
    if (ctx.facts.isNet) {
        if (pinId != kPinIdAdmin && !singleLogon && !noSessionPin && !nrv_ppadCanVerify(ctx)) {
            strength |= kStrengthSessionPin;
        }
    } else if (pinId == kPinIdUser && ctx.facts.isPlusCard) {
        strength |= kStrengthSessionPin;
    }
    if (!isCertTestProcess()) {
        const bool ssoActive = ctx.callbacks != nullptr && ctx.callbacks->isSsoActive(ctx, pinId);
        if (singleLogon || noSessionPin || ssoActive) strength &= ~kStrengthSessionPin;
    }
    return nrv_md_copyPropNumber(strength, out);
}

VxResult nrv_getPropPinInfo(NrvContext& ctx, const PropertyOutput& out, uint32_t pinId) {
    PinInfoAnswer info;
    VX_TRY(pinInfoAnswer(ctx, pinId, info));
    ByteArray<kPinInfoAnswerSize> answer = {};
    ByteWriter writer(answer);
    if (!writePinInfo(writer, info).ok()) return VXR_FAILED;
    return nrv_md_copyPropValue(answer, out);
}

VxResult nrv_getPropPinInfoEx(NrvContext& ctx, const PropertyOutput& out, uint32_t pinId) {
    PinInfoAnswer info;
    VX_TRY(pinInfoAnswer(ctx, pinId, info));
    ByteArray<kPinInfoAnswerSize + 4> answer = {};
    ByteWriter writer(answer);
    if (!writePinInfo(writer, info).le32(kPinInfoExTail).ok()) return VXR_FAILED;
    return nrv_md_copyPropValue(answer, out);
}

VxResult nrv_getProperty_CP_CARD_PIN_POLICY(NrvContext& ctx, const PropertyOutput& out, uint32_t pinId) {
    NrvRole role = NrvRole::None;
    VX_TRY(roleOf(pinId, role));
    if (ctx.facts.isNet) {
        ByteArray<kPinPolicySize> policy = {};
        VX_TRY(nrvnet_getCardPropertyExact(ctx, NetProperty::PinPolicy, valueOf(role), policy, NetCache::Use));
        return nrv_md_copyPropValue(policy, out);
    }
    ByteArray<kPolicyAnswerSize> answer = {};
    VX_TRY(fileSystemPolicy(ctx, pinId, role, answer));
    // Callers that know the answer without the warning days ask with room for that much exactly.
    const bool shortForm = out.room.data() != nullptr && out.room.size() == kPolicyAnswerShort;
    return nrv_md_copyPropValue(ByteView(answer).first(shortForm ? kPolicyAnswerShort : kPolicyAnswerSize), out);
}

VxResult nrv_getProperty_CP_CARD_CHANGE_PIN_FIRST(NrvContext& ctx, const PropertyOutput& out, uint32_t pinId) {
    NrvRole role = NrvRole::None;
    VX_TRY(roleOf(pinId, role));
    bool valid = true;
    VX_TRY(nrv_isPinInValidPeriod(ctx, role, valid));
    bool mustChange = !valid;
    if (valid) VX_TRY(nrv_getMustChangePinRole(ctx, role, mustChange));
    return nrv_md_copyPropNumber(mustChange, out);
}

VxResult nrv_getProperty_CP_CARD_PIN_TRY_COUNTER(NrvContext& ctx, const PropertyOutput& out, uint32_t pinId) {
    NrvRole role = NrvRole::None;
    VX_TRY(roleOf(pinId, role));
    uint32_t tries = 0;
    VX_TRY(nrv_getPinRetriesCount(ctx, role, RetryCount::Remaining, tries));
    return nrv_md_copyPropNumber(tries, out);
}

VxResult nrv_setProperty_CP_CARD_PIN_POLICY(NrvContext& ctx, ByteView value, uint32_t pinId) {
    NrvRole role = NrvRole::None;
    VX_TRY(roleOf(pinId, role));
    if (ctx.facts.isNet) {
        if (value.size() != kPinPolicySize) return SCARD_E_INVALID_PARAMETER;
        return nrv_setNetProperty(ctx, NetProperty::PinPolicy, valueOf(role), value);
    }
    // Nothing reaches the card from a policy that lacks fields, nor from one with more than the answer has.
    if (value.size() < kPinPolicySize || value.size() > kPolicyAnswerSize) return SCARD_E_INVALID_PARAMETER;
    return setFileSystemPolicy(ctx, pinId, role, value);
}

VxResult nrv_setProperty_CP_CARD_CHANGE_PIN_FIRST(NrvContext& ctx, ByteView value, uint32_t pinId) {
    NrvRole role = NrvRole::None;
    VX_TRY(roleOf(pinId, role));
    ByteReader in(value);
    uint32_t mustChange = 0;
    if (value.size() != sizeof mustChange || !in.le32(mustChange)) return SCARD_E_INVALID_PARAMETER;
    return nrv_setChangePin(ctx, role, mustChange != 0);
}

VxResult nrv_setProperty_CP_CARD_PIN_INFO(NrvContext& ctx, ByteView value, uint32_t pinId) {
    NrvRole role = NrvRole::None;
    VX_TRY(roleOf(pinId, role));
    PinInfoRequest request;
    VX_TRY(readPinInfoRequest(value, request));
    // While the machine decides the user's cache policy, the caller may not change it.
    const bool forcedCachePolicy = propGetIntOrZero("PinCacheTimeout") != 0;
    if (forcedCachePolicy && role == NrvRole::User) {
        NrvPinInfo seen;
        VX_TRY(nrv_getPinInfo(ctx, role, seen));
        if (request.info.cacheType != seen.cachePolicyType || request.info.cacheInfo != seen.cachePolicyInfo) {
            logMessage(
                "Impossible to change pin cache type and pin cache timeout in case of PinCacheTimeout property is "
                "set");
            return SCARD_E_INVALID_PARAMETER;
        }
    }
    AllPinInfo all;
    VX_TRY(nrv_getStoredPinInfo(ctx, all));
    const size_t index = nrv_roleToIndex(role);
    NrvPinInfo updated = applyPinInfo(all[index], request.info);
    // What the setting forces was never the card's, and must not become it.
    if (forcedCachePolicy && role == NrvRole::User) {
        updated.cachePolicyType = all[index].cachePolicyType;
        updated.cachePolicyInfo = all[index].cachePolicyInfo;
    }
    if (ctx.facts.isNet) {
        return nrv_setNetProperty(ctx, NetProperty::PinInfo, valueOf(role), encodeNetPinInfo(updated));
    }
    all[index] = updated;
    return nrv_rewritePinFile(ctx, kFilePinInfo, encodePinInfoFile(all));
}

VxResult nrv_setProperty_CP_CARD_PIN_INFO_EX(NrvContext& ctx, ByteView value, uint32_t pinId) {
    if (!ctx.facts.isNet || !isValidPinId(pinId)) return SCARD_E_INVALID_PARAMETER;
    return nrv_setNetProperty(ctx, NetProperty::PinInfoExtended, pinId, value);
}

VxResult nrv_setProperty_CP_CARD_PIN_TO_PROCESS(NrvContext&, ByteView value, uint32_t) {
    // 0 takes back an earlier choice.
    if (value.empty() || value[0] > kRoleCount) return SCARD_E_INVALID_PARAMETER;
    cmPinToProcess = value[0];
    return VXR_OK;
}

VxResult nrv_setProperty_CP_CARD_PIN_CHECK(NrvContext& ctx, ByteView value, uint32_t pinId) {
    NrvRole role = NrvRole::None;
    VX_TRY(roleOf(pinId, role));
    PinPolicy policy;
    VX_TRY(nrv_getPinPolicy(ctx, role, policy));
    const PinPolicyStatus broken = nrv_checkPP(policy, value);
    for (const PinCheckAnswer& check : kPinCheckAnswers) {
        if (has(broken, check.rules)) return check.answer;
    }
    return VXR_OK;
}
