/*
 * Converts PIN information and PIN policies between the byte layouts in which they are stored and
 * the structures the program works with. The two PIN info layouts share one body codec. Policies
 * have two layouts, the policy file's and the card's own block, which differ in field order and in
 * how flags are written. The public decoders fill a local copy and assign it at the end, so a
 * failure leaves the caller's data unchanged.
 */
#include "Norvane/pin_records.h"

#include "TOOL/base/buffer.h"
#include "apdu/tlv.h"

namespace {

// One byte for the initialised flag, four single-byte fields and two 32-bit values: 1 + 4 + 8 =
// 13.
constexpr size_t kPinInfoEntrySize = 13;
// Only this value reads as yes; kCardNo and every other byte read as no.
constexpr uint8_t kCardYes = 'U';
constexpr uint8_t kCardNo = 0xAA;
constexpr uint8_t kCardUnset = 0xFF;
constexpr size_t kAdminIndex = 1;

// The bytes behind the initialised flag, which both cards store alike.
bool decodePinInfoBody(ByteReader& in, NrvPinInfo& info) {
    uint8_t type = 0;
    uint8_t permissions = 0;
    uint32_t flags = 0;
    if (!in.u8(type) || !in.u8(info.purpose) || !in.u8(permissions) || !in.u8(info.cachePolicyType) ||
        !in.le32(info.cachePolicyInfo) || !in.le32(flags)) {
        return false;
    }
    info.type = static_cast<PinType>(type);
    info.permissions = static_cast<NrvRole>(permissions);
    info.flags = static_cast<PinFlags>(flags);
    // Not part of the stored bytes, so it is set to a fixed value here and encodePinInfoBody
    // leaves it out.
    info.uvm = Uvm::Pin;
    return true;
}

void encodePinInfoBody(ByteWriter& out, const NrvPinInfo& info) {
    out.u8(valueOf(info.type))
        .u8(info.purpose)
        .u8(valueOf(info.permissions))
        .u8(info.cachePolicyType)
        .le32(info.cachePolicyInfo)
        .le32(valueOf(info.flags));
}

// The four fields in which the policy file writes 255 for "not set".
template <typename Policy>
auto optionalFields(Policy& policy) {
    return std::array{&policy.complexity1, &policy.complexity2, &policy.maxSequence, &policy.maxAdjacent};
}

// In memory 0 stands for "not set". A stored 255 becomes 0 and is written back as 255; a stored 0
// also comes back as 255.
uint8_t unsetToZero(uint8_t value) {
    return value == kCardUnset ? 0 : value;
}

uint8_t zeroToUnset(uint8_t value) {
    return value == 0 ? kCardUnset : value;
}

uint8_t cardFlag(uint8_t value) {
    return value > 0 ? kCardYes : kCardNo;
}

// Copies a value of at most the field's size.
bool takeValue(ByteView value, MutableBytes field) {
    return value.size() <= field.size() && copyBytes(field, value);
}

// The order departs from the policy file's after the ninth byte: here the history count and the
// unblock flag come before the two run limits, so the indices below cannot be taken from
// decodePinPolicy.
void decodeCardPolicy(ByteView value, PinInfoData& data) {
    CardPolicyBlock d = {};
    (void)copyBytes(d, value);
    PinPolicy& policy = data.policy;
    policy.maxTry = d[0];
    policy.minLen = d[1];
    policy.maxLen = d[2];
    policy.charset = d[3];
    policy.oneOfEachCharset = d[4] == kCardYes ? 1 : 0;
    policy.mandatoryCharset = d[5];
    policy.complexity1 = unsetToZero(d[6]);
    policy.complexity2 = unsetToZero(d[7]);
    policy.isAdjacentAllowed = d[8] == kCardYes ? 1 : 0;
    policy.maxSequence = unsetToZero(d[11]);
    // Where adjacent characters are not allowed at all, at most one of a kind may stand in a row.
    policy.maxAdjacent = policy.isAdjacentAllowed ? unsetToZero(d[12]) : 1;
    policy.historyNb = d[9];
    policy.isUnblock = d[10] == kCardYes ? 1 : 0;
    policy.isSSO = d[13] == kCardYes ? 1 : 0;
    (void)copyBytes(data.policyTail, ByteView(d).subspan(14));
}

}  // namespace

bool decodePinInfoFile(ByteView file, AllPinInfo& all) {
    // A longer file is accepted and its surplus ignored, whereas decodePinPolicyFile insists on
    // the exact size.
    if (file.size() < kPinInfoFileSize) return false;
    ByteReader in(file);
    AllPinInfo decoded;
    for (NrvPinInfo& info : decoded) {
        if (!in.u8(info.initialized) || !decodePinInfoBody(in, info)) return false;
    }
    all = decoded;
    return true;
}

ByteArray<kPinInfoFileSize> encodePinInfoFile(const AllPinInfo& all) {
    ByteArray<kPinInfoFileSize> file = {};
    ByteWriter out(file);
    for (const NrvPinInfo& info : all) {
        out.u8(info.initialized);
        encodePinInfoBody(out, info);
    }
    static_assert(kRoleCount * kPinInfoEntrySize == kPinInfoFileSize);
    return file;
}

bool decodeNetPinInfo(ByteView property, NrvPinInfo& info) {
    ByteReader in(property);
    NrvPinInfo decoded;
    if (!decodePinInfoBody(in, decoded)) return false;
    // The property carries no initialised flag, so `initialized` is reset to its default here; a
    // caller that needs it must set it after this call.
    info = decoded;
    return true;
}

ByteArray<kNetPinInfoSize> encodeNetPinInfo(const NrvPinInfo& info) {
    ByteArray<kNetPinInfoSize> property = {};
    ByteWriter out(property);
    encodePinInfoBody(out, info);
    return property;
}

bool decodePinPolicy(ByteView bytes, PinPolicy& policy) {
    ByteArray<kPinPolicySize> fields = {};
    ByteReader in(bytes);
    if (!in.copyTo(fields)) return false;
    policy = {
        .maxTry = fields[0],
        .minLen = fields[1],
        .maxLen = fields[2],
        .charset = fields[3],
        .oneOfEachCharset = fields[4],
        .mandatoryCharset = fields[5],
        .complexity1 = fields[6],
        .complexity2 = fields[7],
        .isAdjacentAllowed = fields[8],
        .maxSequence = fields[9],
        .maxAdjacent = fields[10],
        .historyNb = fields[11],
        .isUnblock = fields[12],
        .isSSO = fields[13],
    };
    return true;
}

ByteArray<kPinPolicySize> encodePinPolicy(const PinPolicy& p) {
    return {p.maxTry,
            p.minLen,
            p.maxLen,
            p.charset,
            p.oneOfEachCharset,
            p.mandatoryCharset,
            p.complexity1,
            p.complexity2,
            p.isAdjacentAllowed,
            p.maxSequence,
            p.maxAdjacent,
            p.historyNb,
            p.isUnblock,
            p.isSSO};
}

bool decodePinPolicyFile(ByteView file, AllPinPolicies& all) {
    if (file.size() != kPinPolicyFileSize) return false;
    AllPinPolicies decoded;
    for (size_t index = 0; index < kRoleCount; ++index) {
        PinPolicy& policy = decoded[index];
        // The subspan runs to the end of the file, but only the first kPinPolicySize bytes are
        // read from it.
        if (!decodePinPolicy(file.subspan(index * kPinPolicySize), policy)) return false;
        for (uint8_t* field : optionalFields(policy)) *field = unsetToZero(*field);
        // Must follow the conversion above, or an unset limit would be left at 0, meaning no
        // limit, although adjacent characters are forbidden.
        if (policy.isAdjacentAllowed == 0) policy.maxAdjacent = 1;
    }
    // The administrator's entry is reset to defaults whatever the file holds, just as
    // encodePinPolicyFile writes nothing for it.
    decoded[kAdminIndex] = {};
    all = decoded;
    return true;
}

ByteArray<kPinPolicyFileSize> encodePinPolicyFile(const AllPinPolicies& all) {
    ByteArray<kPinPolicyFileSize> file = {};
    for (size_t index = 0; index < kRoleCount; ++index) {
        if (index == kAdminIndex) continue;  // zeros, not "not set"
        // A copy, because the next step rewrites fields that the caller's policies must keep.
        PinPolicy policy = all[index];
        for (uint8_t* field : optionalFields(policy)) *field = zeroToUnset(*field);
        (void)copyBytes(MutableBytes(file).subspan(index * kPinPolicySize), encodePinPolicy(policy));
    }
    return file;
}

bool PinInfoData::mustChange() const {
    // The tail begins at byte 14 of the card's block, so this is byte 16 there. Without a policy
    // in the answer the tail says nothing, and the result is false.
    return has(fieldsPresent, PinDataField::Policy) && policyTail[2] == kCardYes;
}

void PinInfoData::setMustChange(bool value) {
    // fieldsPresent is not touched, so mustChange() still returns false on data that came without
    // a policy.
    policyTail[2] = value ? kCardYes : kCardNo;
}

VxResult decodePinInfoData(ByteView answer, PinInfoData& data) {
    PinInfoData decoded;
    ByteArray<1> role = {};
    Secret<20> policy;
    // Each room points into `decoded` or a local above, so these must stay in place until the loop
    // ends. The policy has no room because it is collected in a Secret and unpacked afterwards.
    const struct {
        TlvTag tag;
        PinDataField field;
        MutableBytes room;
    } fields[] = {
        {0x83, PinDataField::Role, role},
        {0x8C, PinDataField::Security, decoded.security},
        {0x9C, PinDataField::ContactlessSecurity, decoded.contactlessSecurity},
        {0xDF21, PinDataField::Df21, decoded.df21},
        {0xDF28, PinDataField::Df28, {&decoded.df28, 1}},
        {0xDF2F, PinDataField::Df2f, {&decoded.df2f, 1}},
        {0xDF3C, PinDataField::TriesLeft, {&decoded.triesLeft, 1}},
        {0xDF3F, PinDataField::Policy, {}},
        {0xDF41, PinDataField::Df41, {&decoded.df41, 1}},
    };
    for (const auto& [tag, field, room] : fields) {
        ByteView value;
        const VxResult found = tlvFind(answer, tag, value);
        if (found == VXR_NOT_FOUND) {
            // The role is the one field that must be there. Any other may be absent: without DF3C,
            // for instance, triesLeft keeps its default and TriesLeft stays out of fieldsPresent.
            if (field == PinDataField::Role) return VXR_NOT_FOUND;
            continue;
        }
        if (found != VXR_OK) return found;
        const bool fits = field == PinDataField::Policy ? policy.assign(value) : takeValue(value, room);
        // A value longer than its room fails the whole answer instead of being cut short.
        if (!fits) return CKR_BUFFER_TOO_SMALL;
        decoded.fieldsPresent |= field;
    }
    decoded.role = nrv_pinRefToRole(role[0]);
    if (has(decoded.fieldsPresent, PinDataField::Policy)) decodeCardPolicy(policy.view(), decoded);
    data = decoded;
    return VXR_OK;
}

// Flags are widened to the card's two byte values, so 1 and 2 both become 'U', and limits of 0 go
// out as 255. The tail is copied as it stands, which carries the must-change mark and the bytes
// around it back to the card's layout.
CardPolicyBlock encodeCardPolicy(const PinInfoData& data) {
    const PinPolicy& policy = data.policy;
    CardPolicyBlock d = {};
    d[0] = policy.maxTry;
    d[1] = policy.minLen;
    d[2] = policy.maxLen;
    d[3] = policy.charset;
    d[4] = cardFlag(policy.oneOfEachCharset);
    d[5] = policy.mandatoryCharset;
    d[6] = zeroToUnset(policy.complexity1);
    d[7] = zeroToUnset(policy.complexity2);
    d[8] = cardFlag(policy.isAdjacentAllowed);
    d[9] = policy.historyNb;
    d[10] = kCardYes;
    d[11] = zeroToUnset(policy.maxSequence);
    d[12] = zeroToUnset(policy.maxAdjacent);
    d[13] = kCardYes;
    (void)copyBytes(MutableBytes(d).subspan(14), data.policyTail);
    return d;
}
