// Reads a setting from one place in the registry: under our own root first, then under the older middleware's.
#pragma once

#include "PROPERTY/catalogue.h"
#include "TOOL/base/buffer.h"

enum class PropTarget : uint8_t { CurrentUser, LocalMachine, PoliciesCurrentUser, PoliciesLocalMachine };

// `subKey` is the process's file name, or empty for the section's own key. An integer arrives as its four bytes, and a
// string as UTF-8 without a terminator. When both roots fail, the older one's failure is the result.
[[nodiscard]] VxResult propRegRead(const PropSetting& setting, PropTarget target, std::string_view subKey,
                                   Buffer& value);
