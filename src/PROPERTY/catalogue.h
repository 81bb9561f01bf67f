// What is declared of each setting: its section in the registry, its type, its mode and its default.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "TOOL/base/flags.h"

enum class PropType : uint8_t { Int, String, Binary };

enum class PropMode : uint8_t {
    Plain = 0,
    NoRegistry = 1,  // overrides and the default only
    ReadOnly = 2,    // takes no override
    NoDefault = 4,
    NoProcessKey = 8,  // the sub-key named after the program is not looked at
    MachineOnly = 16,  // neither the user's keys nor the policy keys are looked at
    Unreadable = 32,
    Secret = 64,        // the value is logged only as a secret item
    MachineKeys = 128,  // the machine's keys alone: its policy key, then its plain key; never the user's
};
VX_FLAG_SET(PropMode);

struct PropSetting {
    std::string_view section;
    std::string_view name;
    PropType type = PropType::Int;
    PropMode mode = PropMode::Plain;
    uint32_t defaultNumber = 0;
    std::string_view defaultBytes = {};  // of a string or a binary
};

inline constexpr size_t kMaxSettings = 256;

std::span<const PropSetting> propCatalogue();

// Null for a name that is not declared.
const PropSetting* propFind(std::string_view name);
