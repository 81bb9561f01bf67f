// The roles of a new card.
#include "model/layout.h"
#include "perso/personalise.h"

namespace sim {
namespace {

// The purposes of a PIN, as Windows numbers them.
enum class Purpose : uint8_t { Authentication = 0, Signature = 1, Administrator = 4, Primary = 5, UnblockOnly = 6 };

constexpr uint8_t kLongestRole3Pin = 64;  // hosts draw one of this length under the role-3 configuration

Role lastRole(const Chip& chip) {
    if (chip.isVirtual) return kAdministrator;
    return chip.hasStaticProfile() ? kPukRole : kLastRole;
}

bool isPuk(const Chip& chip, const Variant& variant, Role role) {
    return role == kPukRole && (chip.hasStaticProfile() || variant.sis == Sis::PukUnblocks);
}

Role unblockerOf(const Chip& chip, const Variant& variant, Role role) {
    if (role == kAdministrator || isPuk(chip, variant, role)) return 0;
    if (role == kUser && variant.sis == Sis::PukUnblocks) return kPukRole;
    if (role == kSignatureRole && variant.role3Configuration) return kAdministrator;
    if (role == kSignatureRole && (chip.hasStaticProfile() || variant.sis == Sis::PukUnblocks)) return kPukRole;
    return kAdministrator;
}

Purpose purposeOf(const Chip& chip, const Variant& variant, Role role) {
    if (role == kUser) return Purpose::Primary;
    if (role == kAdministrator) return Purpose::Administrator;
    if (isPuk(chip, variant, role)) return Purpose::UnblockOnly;
    return role == kSignatureRole && chip.hasStaticProfile() ? Purpose::Signature : Purpose::Authentication;
}

}  // namespace

void issuePins(CardImage& image, const Variant& variant) {
    const Chip& chip = image.chip;
    for (Role role = kUser; role <= lastRole(chip); ++role) {
        Pin& pin = image.pins[role];
        pin.value = initialPin(role);
        pin.unblockedBy = unblockerOf(chip, variant, role);
        pin.policy.unblockable = pin.unblockedBy != 0;
        pin.needsSecureMessaging =
            variant.fullSecureMessaging || (role == kUser && variant.userPinNeedsSecureMessaging);
        pin.oneSignaturePerLogin = role == kSignatureRole && variant.signaturePinOnce;
        // A static profile keeps both of these in its files alone.
        pin.mustChange = role == kUser && variant.userPinMustChange && !chip.hasStaticProfile();
        if (chip.hasStaticProfile()) pin.policy.mostTries = pin.tryLimit;
        if (role == kSignatureRole && variant.role3Configuration) pin.policy.maxLength = kLongestRole3Pin;
    }
}

Bytes pinInfoRecord(const CardImage& image, const Variant& variant, Role role) {
    const bool exists = image.pins.contains(role);
    const bool initialised = exists && !(role == kUser && variant.userPinMustChange);
    const Role unblocker = exists ? image.pins.at(role).unblockedBy : 0;
    const uint8_t permissions = bitOf(role) | (unblocker == 0 ? 0 : bitOf(unblocker));
    PinType type = role == kUser ? variant.userPinType : PinType::Regular;
    if (role == kAdministrator) type = PinType::ChallengeResponse;
    const Purpose purpose = purposeOf(image.chip, variant, role);
    return padded({initialised, static_cast<uint8_t>(type), static_cast<uint8_t>(purpose), permissions},
                  pin_info::kSize);
}

}  // namespace sim
