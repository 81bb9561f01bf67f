// A process that changes a card and is ended at any command of it, and what the next process must then find: the same
// card through the driver, whether the shared cache file is there or not. The sweep and the program that it starts
// and ends both use this.
#pragma once

#include <string>

#include "sim/simulator.h"
#include "support/bytes.h"

namespace death {

// The containers: one that no change touches, one whose key is made again, and one that is deleted.
constexpr uint8_t kUntouched = 0;
constexpr uint8_t kRemade = 1;
constexpr uint8_t kDeleted = 2;
constexpr uint16_t kKeyBits = 1024;     // made with the card, where it costs time and proves nothing more
constexpr uint16_t kRemadeBits = 2048;  // the smallest that every card makes itself

// Files of "mscp": one that is written whole, one that is made and one that is deleted.
inline constexpr char kWritten[] = "big";
inline constexpr char kMade[] = "fresh";
inline constexpr char kDeletedFile[] = "gone";

// Long enough to take several commands to write.
inline Bytes oldContent() {
    return Bytes(2000, 0x0F);
}
inline Bytes newContent() {
    Bytes content(2000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 1);
    return content;
}

inline const Bytes kNewPin = ascii("13572468");

// The exit code of a process that the sweep ended.
constexpr unsigned kEnded = 77;

inline sim::CardImage newCard(const std::string& kind) {
    sim::Variant variant = sim::Variant::named(kind);
    for (const uint8_t index : {kUntouched, kRemade, kDeleted}) {
        // A static profile has slots of fixed sizes, and two of the smaller size for exchange keys.
        const uint16_t bits = index == kRemade ? kRemadeBits : kKeyBits;
        variant.containers.push_back({.index = index, .spec = sim::KeySpec::RsaExchange, .rsaBits = bits});
    }
    sim::CardImage card = sim::personalise(variant);
    card.putFile("mscp", kWritten, oldContent());
    card.putFile("mscp", kDeletedFile, ascii("to be deleted"));
    return card;
}

}  // namespace death
