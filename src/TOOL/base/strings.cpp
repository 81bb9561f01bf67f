#include "TOOL/base/strings.h"

#include <cstdio>

#include "TOOL/base/win32.h"

int strnicmpSafe(std::string_view a, std::string_view b, size_t count) {
    const auto at = [](std::string_view text, size_t i) {
        return i < text.size() ? static_cast<uint8_t>(asciiLower(text[i])) : 0;
    };
    for (size_t i = 0; i < count; ++i) {
        if (at(a, i) != at(b, i) || at(a, i) == 0) return at(a, i) - at(b, i);
    }
    return 0;
}

const char* strStrI(std::string_view text, std::string_view part) {
    const auto found = std::ranges::search(text, part, {}, asciiLower, asciiLower);
    return found.empty() ? nullptr : found.data();
}

std::string_view strTokR(std::string_view& rest, std::string_view delimiters) {
    rest.remove_prefix(std::min(rest.find_first_not_of(delimiters), rest.size()));
    const std::string_view token = rest.substr(0, rest.find_first_of(delimiters));
    rest.remove_prefix(std::min(token.size() + 1, rest.size()));
    return token;
}

OwnedString strDup(std::string_view text) {
    text = textUpToNul(text);
    if (text.empty()) return {};
    OwnedString copy(static_cast<char*>(memAlloc(text.size() + 1)));
    if (copy) *std::ranges::copy(text, copy.get()).out = '\0';
    return copy;
}

bool strVPrintf(std::span<char> room, const char* format, va_list arguments) {
    const int length = std::vsnprintf(room.data(), room.size(), format, arguments);
    return length >= 0 && static_cast<size_t>(length) < room.size();
}

// The two that need Windows.
void strToUpper(std::span<char> text) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(strnlenSafe({text.data(), text.size()})));
}

void strToLower(std::span<char> text) {
    CharLowerBuffA(text.data(), static_cast<DWORD>(strnlenSafe({text.data(), text.size()})));
}
