// Decides whether a command may do what it asks.
#pragma once

#include "card/card.h"
#include "model/access_rules.h"

namespace sim {

// Logged in, or a role that has no PIN.
bool isVerified(const Card& card, Role role);

// The condition that holds on the interface in use.
uint8_t conditionOf(const Card& card, const AccessRules& rules, Operation operation);

// These refuse with 6982.
void requireCondition(const Card& card, const Apdu& apdu, uint8_t condition);
void requireAccess(const Card& card, const Apdu& apdu, const AccessRules& rules, Operation operation);
// For commands that carry keys or make them. The virtual card, which has no secure messaging, takes them in plain.
void requireSecureMessaging(const Card& card, const Apdu& apdu);

}  // namespace sim
