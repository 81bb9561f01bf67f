// Bytes and commands as text.
#include <charconv>
#include <stdexcept>

#include "base/bytes.h"
#include "sim/simulator.h"

namespace sim {

Bytes bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

Bytes fromHex(std::string_view digits) {
    std::string packed(digits);
    std::erase(packed, ' ');
    // Rounding up makes an odd number of digits fail instead of losing the last one: "ABC" gives
    // the pairs "AB" and "C" with the terminator, where parsing stops early.
    Bytes bytes((packed.size() + 1) / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* pair = packed.c_str() + 2 * i;
        // Both characters must be digits, so a pointer short of the end of the pair means bad
        // input.
        if (std::from_chars(pair, pair + 2, bytes[i], 16).ptr != pair + 2) {
            throw std::invalid_argument("not hexadecimal: " + packed);
        }
    }
    return bytes;
}

std::string toHex(const Bytes& bytes) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : bytes) text += {kDigits[byte >> 4], kDigits[byte & 0x0F]};
    return text;
}

std::string describe(const std::vector<Command>& commands) {
    const auto brief = [](const Bytes& bytes) {
        constexpr size_t kShown = 40;
        if (bytes.empty()) return std::string();
        if (bytes.size() <= kShown) return toHex(bytes) + " ";
        // A longer value shows its first 40 bytes, then its full length: 100 bytes end in
        // "...(100)".
        return toHex(padded(bytes, kShown)) + "...(" + std::to_string(bytes.size()) + ") ";
    };
    std::string text;
    for (const Command& c : commands) {
        // The three labels have the same width, to keep the columns aligned. `secure` takes
        // precedence over `fromReader`.
        text += c.secure ? "secure " : c.fromReader ? "reader " : "plain  ";
        text +=
            brief({c.cla, c.ins, c.p1, c.p2}) + brief(c.data) + "-> " + brief(c.answer) + toHex(bigEndian(c.status, 2));
        text += c.refusal.empty() ? "\n" : "  " + c.refusal + "\n";
    }
    return text;
}

}  // namespace sim
