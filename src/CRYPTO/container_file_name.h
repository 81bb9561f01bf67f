// The names of the key files in the "mscp" directory, such as "kxc0a".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The two hexadecimal digits after the three-letter prefix. The prefix is for the caller to check.
std::optional<uint8_t> containerFileIndex(std::string_view name);
