// Reads a setting from one place in the registry: under our own root first, then under the older middleware's.
#pragma once

#include <optional>
#include <span>

#include "PROPERTY/catalogue.h"
#include "TOOL/base/buffer.h"

enum class PropTarget : uint8_t { CurrentUser, LocalMachine, PoliciesCurrentUser, PoliciesLocalMachine };

// A setting's value. A number needs no block of its own: a call reads a hundred-odd settings, and memory that runs
// short must not change what an integer reads.
struct PropValue {
    Buffer bytes;                    // a text or a binary
    std::optional<uint32_t> number;  // an integer's, from the registry, an override or a default

    ByteView view() const { return number ? bytesOf(*number) : bytes.view(); }
};

// `subKey` is the process's file name, or empty for the section's own key. An integer arrives as its number, and a
// string as UTF-8 without a terminator. When both roots fail, the older one's failure is the result.
[[nodiscard]] VxResult propRegRead(const PropSetting& setting, PropTarget target, std::string_view subKey,
                                   PropValue& value);

// True when the thread's key memo already knows that, under each of the targets, neither root holds the section: then
// every read of a setting of that section there fails with ERROR_FILE_NOT_FOUND without asking the registry. Asks the
// registry nothing itself.
bool propRegKnownMissing(std::string_view section, std::span<const PropTarget> targets);
