/*
 * Decides whether a role counts as logged in, and holds commands against the condition in their
 * access rules. requireAccess picks the rules of the interface in use, and requireCondition takes
 * the condition apart. A role passes through the applet's set of verified roles or because its
 * stored PIN information says that it has no PIN.
 */
#include "card/access.h"

#include "sim/variant.h"

namespace sim {
namespace {

bool hasNoPin(const Card& card, Role role) {
    // Settled before any lookup, so no stored PIN information can spare the administrator the
    // login.
    if (role == kAdministrator) return false;
    const auto property = card.image.net.properties.find(netPropertyKey(kNetPinInfoProperty, bitOf(role)));
    // Where the property exists it alone decides; the file is read only without it.
    if (property != card.image.net.properties.end()) return PinType{property->second.at(0)} == PinType::None;
    const auto file = card.image.files.find(ef::kPinInfo);
    // Records start with role 1: role 1 is at offset 0, role 3 at twice the record size. A file
    // too short for the record means that the role does have a PIN.
    const size_t at = (role - 1) * pin_info::kSize + pin_info::kType;
    return file != card.image.files.end() && at < file->second.content.size() &&
           PinType{file->second.content[at]} == PinType::None;
}

bool isLoggedIn(const Card& card, uint8_t who) {
    switch (condition::kLogin | who) {
        case condition::kLogin: return true;
        case condition::kUserOrAdministrator: return isVerified(card, kUser) || isVerified(card, kAdministrator);
        case condition::kAnyRole: return !card.applet().verified.empty() || isVerified(card, kUser);
        default: return who <= kLastRole && isVerified(card, who);
    }
}

}  // namespace

bool isVerified(const Card& card, Role role) {
    return card.applet().verified.contains(role) || hasNoPin(card, role);
}

uint8_t conditionOf(const Card& card, const AccessRules& rules, Operation operation) {
    return conditionOf(card.image.chip.protocol == Protocol::Contactless ? rules.contactless : rules.contact,
                       operation);
}

void requireCondition(const Card& card, const Apdu& apdu, uint8_t condition) {
    // Compared as a whole before single bits are tested, since this value is not a flag to be
    // combined with others.
    require(condition != condition::kNever, sw::kSecurityNotSatisfied, "nobody may do this");
    if ((condition & condition::kSecureMessaging) != 0) requireSecureMessaging(card, apdu);
    // Login and secure messaging add up: a condition with both flags demands both.
    require((condition & condition::kLogin) == 0 || isLoggedIn(card, condition & condition::kWho),
            sw::kSecurityNotSatisfied, "the role that may do this is not logged in");
}

void requireAccess(const Card& card, const Apdu& apdu, const AccessRules& rules, Operation operation) {
    requireCondition(card, apdu, conditionOf(card, rules, operation));
}

void requireSecureMessaging(const Card& card, const Apdu& apdu) {
    require(apdu.secure || card.image.chip.isVirtual, sw::kSecurityNotSatisfied, "this needs secure messaging");
}

}  // namespace sim
