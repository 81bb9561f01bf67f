// Lets an enum class serve as a set of bits.
#pragma once

#include <type_traits>

template <typename Enum>
    requires std::is_enum_v<Enum>
constexpr auto valueOf(Enum value) {
    return static_cast<std::underlying_type_t<Enum>>(value);
}

// Follows the enum's definition, and gives it |, &, ~ and has(set, bits), which is true when any of the bits is set.
// NOLINTBEGIN(bugprone-macro-parentheses): the argument is a type
#define VX_FLAG_SET(Enum)                                  \
    constexpr Enum operator|(Enum a, Enum b) {             \
        return static_cast<Enum>(valueOf(a) | valueOf(b)); \
    }                                                      \
    constexpr Enum operator&(Enum a, Enum b) {             \
        return static_cast<Enum>(valueOf(a) & valueOf(b)); \
    }                                                      \
    constexpr Enum operator~(Enum a) {                     \
        return static_cast<Enum>(~valueOf(a));             \
    }                                                      \
    constexpr Enum& operator|=(Enum& a, Enum b) {          \
        return a = a | b;                                  \
    }                                                      \
    constexpr Enum& operator&=(Enum& a, Enum b) {          \
        return a = a & b;                                  \
    }                                                      \
    constexpr bool has(Enum set, Enum bits) {              \
        return valueOf(set & bits) != 0;                   \
    }                                                      \
    static_assert(std::is_enum_v<Enum>)
// NOLINTEND(bugprone-macro-parentheses)
