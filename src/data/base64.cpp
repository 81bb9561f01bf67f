#include "data/base64.h"

#include "TOOL/base/byte_writer.h"

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kBitsPerDigit = 6;

}  // namespace

bool base64Encode(MutableBytes out, ByteView data) {
    const size_t size = base64Size(data.size());
    if (out.size() < size) return false;

    ByteWriter text(out);
    uint32_t bits = 0;
    int pending = 0;
    const auto putDigit = [&text](uint32_t value) { text.u8(kAlphabet[value % kAlphabet.size()]); };
    for (const uint8_t byte : data) {
        bits = bits << 8 | byte;
        for (pending += 8; pending >= kBitsPerDigit; pending -= kBitsPerDigit) {
            putDigit(bits >> (pending - kBitsPerDigit));
        }
    }
    if (pending > 0) putDigit(bits << (kBitsPerDigit - pending));
    return text.fill('=', size - text.size()).ok();
}
