#include "TOOL/base/utf8.h"

#include <bit>

namespace {

constexpr size_t kLongestSequence = 6;
constexpr size_t kLongestSpanSequence = 3;
constexpr uint8_t kFirstNonAscii = 0x80;
constexpr uint8_t kContinuationMark = 0x80;
constexpr uint8_t kContinuationBits = 0x3F;
constexpr int kBitsPerContinuation = 6;

// U+FF80 to U+FFFF are EF BE 80 to EF BF BF. The top two bits of the byte go into the second of these.
constexpr uint8_t kWidenedFirst = 0xEF;
constexpr uint8_t kWidenedSecond = 0xBC;

// 0 for a byte that starts no sequence.
size_t sequenceLength(uint8_t lead) {
    const auto ones = static_cast<size_t>(std::countl_one(lead));
    if (ones == 0) return 1;
    return ones >= 2 && ones <= kLongestSequence ? ones : 0;
}

// Takes the continuation bytes as they come.
uint32_t codePointOf(ByteView sequence) {
    uint32_t codePoint = sequence[0] & (UINT8_MAX >> sequence.size());
    for (const uint8_t byte : sequence.subspan(1)) {
        codePoint = codePoint << kBitsPerContinuation | (byte & kContinuationBits);
    }
    return codePoint;
}

}  // namespace

size_t utf8DecodeChar(ByteView bytes, uint32_t* codePoint) {
    const size_t length = bytes.empty() ? 0 : sequenceLength(bytes[0]);
    if (length == 0 || length > bytes.size()) return 0;
    for (const uint8_t byte : bytes.subspan(1, length - 1)) {
        if ((byte & ~kContinuationBits) != kContinuationMark) return 0;
    }
    if (codePoint != nullptr) *codePoint = codePointOf(bytes.first(length));
    return length;
}

size_t utf8CharCount(ByteView bytes) {
    size_t count = 0;
    for (; const size_t length = utf8DecodeChar(bytes); ++count) bytes = bytes.subspan(length);
    return count;
}

uint32_t utf8NthChar(ByteView bytes, size_t index) {
    uint32_t codePoint = 0;
    while (const size_t length = utf8DecodeChar(bytes, &codePoint)) {
        if (index-- == 0 || codePoint == 0) return codePoint;
        bytes = bytes.subspan(length);
    }
    return 0;
}

bool utf8SpanCharCount(ByteView bytes, size_t& count) {
    size_t found = 0;
    for (; !bytes.empty(); ++found) {
        const size_t length = sequenceLength(bytes[0]);
        if (length == 0 || length > kLongestSpanSequence || length > bytes.size()) return false;
        bytes = bytes.subspan(length);
    }
    count = found;
    return true;
}

bool utf8SpanToLatin1(ByteView bytes, MutableBytes out) {
    size_t count = 0;
    if (!utf8SpanCharCount(bytes, count) || count > out.size()) return false;
    for (uint8_t& character : out.first(count)) {
        const size_t length = sequenceLength(bytes[0]);
        character = lowByte(codePointOf(bytes.first(length)));
        bytes = bytes.subspan(length);
    }
    return true;
}

size_t utf8EncodedLength(std::string_view text) {
    size_t length = 0;
    for (const uint8_t byte : asBytes(text)) length += byte < kFirstNonAscii ? 1 : kLongestSpanSequence;
    return length;
}

ByteWriter& utf8EncodeText(std::string_view text, ByteWriter& out) {
    for (const uint8_t byte : asBytes(text)) {
        if (byte < kFirstNonAscii) {
            out.u8(byte);
        } else {
            out.u8(kWidenedFirst)
                .u8(kWidenedSecond | byte >> kBitsPerContinuation)
                .u8(kContinuationMark | (byte & kContinuationBits));
        }
    }
    return out;
}
