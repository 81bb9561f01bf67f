// One setting may be looked for under sixteen registry keys, and on most machines none of them exists.
#pragma once

#include <cstdint>
#include <string_view>

#include "TOOL/base/owner.h"
#include "TOOL/base/vector.h"

// While one lives, its thread remembers which settings keys exist and which do not. The call frame opens one for each
// card call. What a call finds is kept for the calls after it until a key is made or removed anywhere below either
// hive's SOFTWARE key, which Windows reports; a key that is made or removed meanwhile is seen by the next call. Values
// are never remembered. Scopes may nest.
class [[nodiscard]] PropKeyMemo : Pinned {
public:
    PropKeyMemo();
    ~PropKeyMemo();

    // What is known of the keys of one section, a bit for each place: bit (target << 2 | product << 1 | sub-key) of
    // the registry reader.
    struct Keys {
        std::string_view section;
        uint16_t tried = 0;
        uint16_t missing = 0;
    };

    // Every place of every target.
    static constexpr uint16_t kAllPlaces = 0xFFFF;

    // The places under HKEY_CURRENT_USER: the user's own target and the user's policies, in both products, with and
    // without the sub-key.
    static constexpr uint16_t kUserHivePlaces = 0x0F0F;

    // For the registry reader. Null when the thread has no memo, or the memo no room for another section.
    static Keys* keysOf(std::string_view section);

    static constexpr size_t kMaxSections = 16;

private:
    uint64_t generation_ = 0;  // of what the process remembered when the call began
    uint16_t keptPlaces_ = 0;  // the places whose absence is handed on to later calls
    BoundedVector<Keys, kMaxSections> sections_;
};

// The process's memo of missing keys, and its watch on the registry; unload.
void propKeyMemoFinal();
