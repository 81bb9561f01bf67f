// The cursor through which foreign bytes are read. Every read can fail; a failed read consumes nothing.
#pragma once

#include "TOOL/base/bytes.h"

class ByteReader {
public:
    constexpr explicit ByteReader(ByteView bytes) : rest_(bytes) {}

    constexpr bool empty() const { return rest_.empty(); }
    constexpr size_t remaining() const { return rest_.size(); }
    constexpr ByteView rest() const { return rest_; }

    [[nodiscard]] constexpr bool bytes(size_t count, ByteView& out) {
        if (count > rest_.size()) return false;
        out = rest_.first(count);
        rest_ = rest_.subspan(count);
        return true;
    }

    [[nodiscard]] constexpr bool skip(size_t count) {
        ByteView skipped;
        return bytes(count, skipped);
    }

    // Fills all of `out`.
    [[nodiscard]] bool copyTo(MutableBytes out) {
        ByteView taken;
        return bytes(out.size(), taken) && copyBytes(out, taken);
    }

    // Consumes the next byte when it is this one.
    [[nodiscard]] constexpr bool expect(uint8_t value) { return !empty() && rest_[0] == value && skip(1); }

    [[nodiscard]] constexpr bool u8(uint8_t& out) { return number(Order::Big, out); }
    [[nodiscard]] constexpr bool be16(uint16_t& out) { return number(Order::Big, out); }
    [[nodiscard]] constexpr bool be32(uint32_t& out) { return number(Order::Big, out); }
    [[nodiscard]] constexpr bool be64(uint64_t& out) { return number(Order::Big, out); }
    [[nodiscard]] constexpr bool le16(uint16_t& out) { return number(Order::Little, out); }
    [[nodiscard]] constexpr bool le32(uint32_t& out) { return number(Order::Little, out); }
    [[nodiscard]] constexpr bool le64(uint64_t& out) { return number(Order::Little, out); }

    // A length and then that many bytes.
    [[nodiscard]] constexpr bool u8Prefixed(ByteView& out) { return prefixed<uint8_t>(Order::Big, out); }
    [[nodiscard]] constexpr bool be16Prefixed(ByteView& out) { return prefixed<uint16_t>(Order::Big, out); }
    [[nodiscard]] constexpr bool be32Prefixed(ByteView& out) { return prefixed<uint32_t>(Order::Big, out); }
    [[nodiscard]] constexpr bool le32Prefixed(ByteView& out) { return prefixed<uint32_t>(Order::Little, out); }

private:
    enum class Order : uint8_t { Big, Little };

    template <typename T>
    constexpr bool number(Order order, T& out) {
        ByteView taken;
        if (!bytes(sizeof(T), taken)) return false;
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value = value << 8 | taken[order == Order::Big ? i : sizeof(T) - 1 - i];
        out = static_cast<T>(value);
        return true;
    }

    template <typename Length>
    constexpr bool prefixed(Order order, ByteView& out) {
        ByteReader ahead = *this;
        Length length = 0;
        if (!ahead.number(order, length) || !ahead.bytes(length, out)) return false;
        *this = ahead;
        return true;
    }

    ByteView rest_;
};
