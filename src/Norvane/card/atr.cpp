#include "Norvane/card/atr.h"

namespace {

constexpr size_t kLongestPattern = 25;

enum class Match : uint8_t {
    Masked,   // where the mask has bits, and the ATR may lack the bytes that the mask ignores at its end
    Exact,    // every byte, and the length
    Covering  // every ATR byte holds all bits of the pattern's, and the length is the pattern's
};

// Written as the cards' makers list them: "xx" ignores a byte, "x1" compares only its low nibble.
struct AtrPattern {
    ByteArray<kLongestPattern> reference = {};
    ByteArray<kLongestPattern> mask = {};
    size_t size = 0;
    Match match = Match::Masked;

    constexpr bool accepts(ByteView atr) const {
        const ByteView ref = ByteView(reference).first(size);
        switch (match) {
            case Match::Masked: return maskedEqual(ref, ByteView(mask).first(size), atr);
            case Match::Exact: return bytesEqual(ref, atr);
            case Match::Covering:
                return atr.size() == size && std::equal(ref.begin(), ref.end(), atr.begin(),
                                                        [](uint8_t p, uint8_t a) { return (a & p) == p; });
        }
        return false;
    }
};

// Not constant, so that a malformed pattern stops the compilation.
inline void malformedPattern() {}

consteval uint8_t nibble(char digit) {
    if (digit >= '0' && digit <= '9') return static_cast<uint8_t>(digit - '0');
    if (digit >= 'A' && digit <= 'F') return static_cast<uint8_t>(digit - 'A' + 10);
    malformedPattern();
    return 0;
}

consteval AtrPattern pattern(std::string_view text, Match match = Match::Masked) {
    AtrPattern result;
    result.match = match;
    for (size_t at = 0; at < text.size(); at += 3) {
        if (result.size == kLongestPattern) malformedPattern();
        const char high = text[at];
        const char low = text[at + 1];
        uint8_t& ref = result.reference[result.size];
        uint8_t& mask = result.mask[result.size];
        ++result.size;
        if (high == 'x' && low == 'x') continue;
        if (high == 'x') {
            ref = nibble(low);
            mask = 0x0F;
            continue;
        }
        ref = static_cast<uint8_t>(nibble(high) << 4 | nibble(low));
        mask = 0xFF;
    }
    return result;
}

constexpr AtrPattern kThinClient =
    pattern("3B FF 96 00 00 81 31 FE 43 80 31 80 65 B0 00 00 00 00 12 91 78 82 90 00 69", Match::Exact);

// The older cards, which the product names tell apart too.
constexpr AtrPattern kOlderCards[] = {
    pattern("3B 6E 00 00 80 31 80 66 B0 87 0C 01 6E 01 83 00 90 00"),
    pattern("3B 8E 80 01 80 31 80 66 B1 84 0C 01 6E 01 83 00 90 00 xx"),
    pattern("3B 6E 00 00 80 31 80 66 B1 A1 11 01 A0 F6 83 00 90 00"),
    pattern("3B EE xx xx 81 31 80 43 80 31 80 66 B1 A1 11 01 A0 F6 83 xx 90 xx 8F", Match::Covering),
    pattern("3B 6F 00 00 80 66 B0 07 01 01 07 xx xx xx xx xx xx 90 00"),
    pattern("3B 8F 80 01 80 66 B0 07 01 01 07 xx xx xx xx xx xx 90 00 xx"),
    pattern("3B 68 00 00 80 66 B0 07 01 01 07 07"),
    pattern("3B 88 80 01 80 66 B0 07 01 01 07 xx xx"),
};

// In the order in which they are tried; the older cards come last.
constexpr AtrPattern kCurrentCards[] = {
    pattern("3B 7F xx 00 00 80 31 80 65 B0 xx xx xx xx 12 0F FE 82 90 00"),
    pattern("3B FF xx 00 00 81 31 xx 43 80 31 80 65 B0 xx xx xx xx 12 0F FE 82 90 00 xx"),
    pattern("3B FF xx 00 00 81 31 xx 43 80 31 80 65 B0 xx xx xx xx 12 01 78 82 90 00 xx"),
    pattern("3B 8F 80 01 80 31 80 65 B0 xx xx xx xx 12 0F FE 82 90 00 xx"),
    pattern("3B 88 80 01 31 F3 5E 11 xx 87 95 xx xx"),
    pattern("3B 8F 80 01 80 31 80 65 B0 xx xx xx xx 12 01 78 82 90 00 xx"),
    pattern("3B 7F xx 00 00 80 31 80 65 B0 xx xx xx xx 12 0F FD 82 90 00"),
    pattern("3B FF xx 00 00 81 31 xx 43 80 31 80 65 B0 xx xx xx xx 12 0F FD 82 90 00 xx"),
    pattern("3B 8F 80 01 80 31 80 65 B0 xx xx xx xx 12 0F FD 82 90 00 xx"),
    pattern("3B 88 80 01 32 F3 5E 11 xx 87 95 xx xx"),
    pattern("3B 7F xx 00 00 80 31 80 65 B0 xx xx xx x1 12 02 F0 82 90 00"),
    pattern("3B FF xx 00 00 81 31 xx 43 80 31 80 65 B0 xx xx xx x1 12 02 F0 82 90 00 xx"),
    pattern("3B 8F 80 01 80 31 80 65 B0 xx xx xx x1 12 02 F0 82 90 00 xx"),
    kThinClient,
    pattern("3B 7F xx 00 00 80 31 80 65 B0 xx xx xx xx 12 0F FC 82 90 00"),
    pattern("3B FF xx 00 00 81 31 xx 43 80 31 80 65 B0 xx xx xx xx 12 0F FC 82 90 00 xx"),
    pattern("3B 8F 80 01 80 31 80 65 B0 xx xx xx xx 12 0F FC 82 90 00 xx"),
    pattern("3B FF xx 00 00 81 31 xx 43 80 31 80 65 B0 xx xx xx xx 12 40 02 82 90 00 xx"),
};

bool anyAccepts(std::span<const AtrPattern> patterns, ByteView atr) {
    return std::ranges::any_of(patterns, [atr](const AtrPattern& candidate) { return candidate.accepts(atr); });
}

// The .NET card's historical bytes name its operating system.
constexpr uint8_t kNetAtr[] = {0x3B, 0x00, 0x00, 0x4D, 0x6F, 0x6C, 0x76, 0x65, 0x79};
constexpr uint8_t kNetAtrMask[] = {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

bool nrv_matchAtr(ByteView atr) {
    return anyAccepts(kCurrentCards, atr) || nrv_isBrannicAtr(atr);
}

bool nrv_isBrannicAtr(ByteView atr) {
    return anyAccepts(kOlderCards, atr);
}

bool nrv_isThinClientAtr(ByteView atr) {
    return kThinClient.accepts(atr);
}

bool nrvnet_matchAtr(ByteView atr) {
    return atr.size() == sizeof kNetAtr && maskedEqual(kNetAtr, kNetAtrMask, atr);
}
