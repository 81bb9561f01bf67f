// One setting may be looked for under sixteen registry keys, and on most machines none of them exists.
#pragma once

#include <cstdint>
#include <string_view>

#include "TOOL/base/owner.h"
#include "TOOL/base/vector.h"

// While one lives, its thread remembers which settings keys do not exist. The call frame opens one for each card
// call, so a key that is made meanwhile is seen by the next call. Values are never remembered. Scopes may nest.
class [[nodiscard]] PropKeyMemo : Pinned {
public:
    PropKeyMemo();
    ~PropKeyMemo();

    // What is known of the keys of one section, a bit for each place.
    struct Keys {
        std::string_view section;
        uint16_t tried = 0;
        uint16_t missing = 0;
    };

    // For the registry reader. Null when the thread has no memo, or the memo no room for another section.
    static Keys* keysOf(std::string_view section);

private:
    static constexpr size_t kMaxSections = 16;

    BoundedVector<Keys, kMaxSections> sections_;
};
