/*
 * Supplies the standard cards and the PINs that they start with. Each card is the default Variant
 * with a few fields changed, so a new default in the header reaches every card that does not set
 * that field. named() maps a name to one of the factory functions.
 */
#include "sim/variant.h"

#include <numeric>
#include <stdexcept>

#include "crypto/symmetric.h"

namespace sim {

Bytes initialPin(Role role) {
    switch (role) {
        case kUser: return bytesOf(kUserPin);
        case kAdministrator: {
            Bytes key(kTripleDesKeySize);
            // Counts up from 1, so the bytes differ from each other and a mixed-up order shows.
            std::iota(key.begin(), key.end(), 1);
            return key;
        }
        case kSignatureRole: return bytesOf(kSignaturePin);
        case kPukRole: return bytesOf(kPuk);
        // The role's number at the end gives each remaining role a PIN of its own.
        default: return bytesOf("8062491" + std::to_string(role));
    }
}

Variant Variant::plus() {
    return {};
}

Variant Variant::plusSm() {
    return {.applet = {4, 5, 0, 1}, .fullSecureMessaging = true};
}

Variant Variant::cc() {
    // The minor version 4 is even, which makes the profile static.
    return {.applet = {4, 4, 2, 1}, .protocol = Protocol::T0};
}

Variant Variant::virtualCard() {
    return {.applet = {4, 5, 0, 1}, .isVirtual = true};
}

Variant Variant::net() {
    return {.kind = CardKind::Net, .applet = {7, 2, 0, 0}, .protocol = Protocol::T0};
}

Variant Variant::net6() {
    return {.kind = CardKind::Net, .applet = {6, 0, 0, 0}, .protocol = Protocol::T0};
}

Variant Variant::named(std::string_view name) {
    if (name == "plus") return plus();
    if (name == "plus-sm") return plusSm();
    if (name == "cc") return cc();
    if (name == "virtual") return virtualCard();
    if (name == "net") return net();
    if (name == "net6") return net6();
    throw std::invalid_argument("no such card: " + std::string(name));
}

}  // namespace sim
