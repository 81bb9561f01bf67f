// Text of bounded length that is always terminated: names, paths and cache keys.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// N counts the terminator, as MAX_PATH does. Text that does not fit answers false and leaves the string as it was.
template <typename Char, size_t N>
class BasicFixedString {
public:
    using View = std::basic_string_view<Char>;

    constexpr BasicFixedString() = default;

    template <size_t M>
        requires(M <= N)
    constexpr BasicFixedString(const Char (&literal)[M]) {
        std::copy_n(literal, M - 1, chars_.begin());
    }

    [[nodiscard]] constexpr bool assign(View text) { return writeAt(0, text); }
    [[nodiscard]] constexpr bool append(View text) { return writeAt(size(), text); }
    constexpr void clear() { chars_ = {}; }

    // For text that is meant to be cut where the room ends.
    constexpr void appendCut(View text) { writeAt(size(), text.substr(0, N - 1 - size())); }

    constexpr void truncate(size_t size) {
        if (size < N) std::fill(chars_.begin() + size, chars_.end(), Char{});
    }

    // For a function that writes the text itself. The last character is kept back, so the text stays terminated.
    constexpr std::span<Char> room() { return {chars_.data(), N - 1}; }

    constexpr bool empty() const { return chars_[0] == Char{}; }
    constexpr size_t size() const { return view().size(); }
    constexpr const Char* c_str() const { return chars_.data(); }
    constexpr View view() const { return chars_.data(); }
    constexpr operator View() const { return view(); }
    constexpr bool operator==(View other) const { return view() == other; }
    constexpr bool operator==(const BasicFixedString& other) const { return view() == other.view(); }

private:
    constexpr bool writeAt(size_t offset, View text) {
        if (text.size() >= N - offset) return false;
        std::copy(text.begin(), text.end(), chars_.begin() + offset);
        truncate(offset + text.size());
        return true;
    }

    std::array<Char, N> chars_{};
};

template <size_t N>
using FixedString = BasicFixedString<char, N>;
template <size_t N>
using FixedWideString = BasicFixedString<wchar_t, N>;

inline constexpr size_t kMaxPath = 260;
using PathString = FixedString<kMaxPath>;
using WidePathString = FixedWideString<kMaxPath>;
