#include "CRYPTO/container_file_name.h"

#include <charconv>

std::optional<uint8_t> containerFileIndex(std::string_view name) {
    constexpr size_t kPrefixSize = 3;
    constexpr size_t kDigitCount = 2;
    constexpr int kHexadecimal = 16;
    if (name.size() < kPrefixSize + kDigitCount) return std::nullopt;

    const char* digits = &name[kPrefixSize];
    uint8_t index = 0;
    if (std::from_chars(digits, digits + kDigitCount, index, kHexadecimal).ptr != digits + kDigitCount)
        return std::nullopt;
    return index;
}
