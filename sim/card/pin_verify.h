// VERIFY in all its forms: login, logout, the question after the tries left, and the steps of a session value.
#pragma once

#include "card/card.h"

namespace sim {

inline constexpr uint8_t kGlobalPinReference = 0x11;
// The size of a PIN field on cards with a static profile, and in every command that a pin pad fills in.
inline constexpr size_t kPinFieldSize = 16;
inline constexpr uint8_t kPadFiller = 0xFF;

// These refuse a reference that names no role of this card. The second also refuses the administrator, who has no PIN.
Role roleOf(const Card& card, uint8_t reference);
Role pinRoleOf(const Card& card, uint8_t reference);

// Logs the role in, or refuses with its tries left.
void presentPin(Card& card, Role role, ByteView value);
void requirePinProtection(const Card& card, const Apdu& apdu, Role role);
// 9000 for a role that is logged in; otherwise its tries left, or that it is blocked.
Response reportLogin(const Card& card, Role role);

Response verify(Card& card, const Apdu& apdu);

}  // namespace sim
