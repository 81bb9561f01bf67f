#include "card/linked_card.h"

#include "sim/simulator.h"
#include "support/bytes.h"

namespace {

// The pin-link file as an issuer writes it: the administrator's link still derives the factory's values, and the
// signature PIN is the user's.
Bytes issuedLinkFile() {
    Bytes file = {1, 1};
    const auto record = [&](uint8_t derivation, uint8_t source, uint8_t target) {
        const Bytes fields = {derivation, derivation, 1, source, target};
        file.insert(file.end(), fields.begin(), fields.end());
        file.resize(file.size() + 38);  // reserved bytes, iteration count and salt
    };
    record(1, 0x02, 0x08);  // administrator to PUK, both by default
    record(2, 0x04, 0x01);  // signature PIN to user PIN, both as typed
    file.resize(2 + 8 * 43);
    return file;
}

}  // namespace

sim::CardImage issuedLinkedCard(const sim::Variant& variant) {
    sim::CardImage card = sim::personalise(variant);
    // Everyone reads it and the user writes it, as the container map.
    card.files[sim::ef::kPinLinks] = {issuedLinkFile(), card.files.at(sim::ef::kContainerMap).rules};
    card.pins.at(sim::kSignatureRole).value = ascii(sim::kUserPin);
    return card;
}
