/*
 * Checks the caller's file and directory names and brings them to the lower case in which the card
 * knows them, so that later code can compare them directly. It also reads the container number out
 * of a key file's name.
 */
#include "MINIDRIVER/file_names.h"

#include <charconv>

#include "TOOL/base/strings.h"
#include "windows/caller_memory.h"
#include "windows/minidriver.h"

namespace {

constexpr std::string_view kForbidden = "\"*/:<>?\\|";

constexpr bool isAllowed(char c) {
    // The cast keeps bytes above 0x7F from counting as negative, and so as control characters.
    return static_cast<unsigned char>(c) >= ' ' && kForbidden.find(c) == std::string_view::npos;
}

}  // namespace

VxResult cmCheckFileName(const char* name) {
    if (!isCallerText(name)) return SCARD_E_INVALID_PARAMETER;
    const std::string_view text(name);
    if (text.empty() || text.size() > kMaxCardNameSize) return SCARD_E_INVALID_PARAMETER;
    return std::ranges::all_of(text, isAllowed) ? VXR_OK : SCARD_E_INVALID_PARAMETER;
}

VxResult cmTakeFileName(const char* name, CardName& taken) {
    VX_TRY(cmCheckFileName(name));
    taken = cardName(name);
    std::ranges::transform(taken.room(), taken.room().begin(), asciiLower);
    return VXR_OK;
}

VxResult cmTakeDirName(const char* name, CardName& taken) {
    // Only null means the root; an empty string goes on to the check and is refused.
    if (name == nullptr) {
        taken.clear();
        return VXR_OK;
    }
    return cmTakeFileName(name, taken);
}

bool cmIsSameDirName(std::string_view a, std::string_view b) {
    return equalsIgnoreCase(a, b);
}

std::optional<uint8_t> containerFileIndex(std::string_view name) {
    constexpr size_t kPrefixSize = 3;
    constexpr size_t kDigitCount = 2;
    constexpr int kHexadecimal = 16;
    if (name.size() < kPrefixSize + kDigitCount) return std::nullopt;

    const char* digits = &name[kPrefixSize];
    uint8_t index = 0;
    // Both digits must be read: "kxc0a" gives 10, while "kxc0g" stops after one digit and gives
    // nothing.
    if (std::from_chars(digits, digits + kDigitCount, index, kHexadecimal).ptr != digits + kDigitCount)
        return std::nullopt;
    return index;
}
