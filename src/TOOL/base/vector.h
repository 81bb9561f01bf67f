// Sequences of records that report a lack of room instead of aborting: BoundedVector in place, Vector on the heap.
// Both convert to std::span.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "TOOL/base/memory.h"
#include "TOOL/base/result.h"

template <typename T, size_t N>
class BoundedVector {
public:
    [[nodiscard]] constexpr bool push(T item) {
        if (size_ == N) return false;
        items_[size_++] = std::move(item);
        return true;
    }

    [[nodiscard]] constexpr bool assign(std::span<const T> items) {
        if (items.size() > N) return false;
        std::copy(items.begin(), items.end(), items_.begin());
        size_ = items.size();
        return true;
    }

    constexpr void clear() { *this = {}; }

    constexpr bool empty() const { return size_ == 0; }
    constexpr size_t size() const { return size_; }
    constexpr T* data() { return items_.data(); }
    constexpr const T* data() const { return items_.data(); }
    constexpr T* begin() { return data(); }
    constexpr T* end() { return data() + size_; }
    constexpr const T* begin() const { return data(); }
    constexpr const T* end() const { return data() + size_; }
    constexpr T& operator[](size_t index) { return std::span(data(), size_)[index]; }
    constexpr const T& operator[](size_t index) const { return std::span(data(), size_)[index]; }

private:
    std::array<T, N> items_{};
    size_t size_ = 0;
};

template <typename T>
class Vector {
public:
    Vector() = default;
    Vector(Vector&& other) noexcept { swap(other); }
    Vector& operator=(Vector&& other) noexcept {
        Vector(std::move(other)).swap(*this);
        return *this;
    }
    ~Vector() {
        std::destroy(begin(), end());
        memFreeZero(items_);
    }

    [[nodiscard]] VxResult push(T item) {
        if (size_ == capacity_) VX_TRY(grow());
        new (items_ + size_++) T(std::move(item));
        return VXR_OK;
    }

    void erase(T* item) {
        std::move(item + 1, end(), item);
        std::destroy_at(items_ + --size_);
    }

    void clear() { *this = Vector(); }

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    T* data() { return items_; }
    const T* data() const { return items_; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    T& operator[](size_t index) { return std::span(data(), size_)[index]; }
    const T& operator[](size_t index) const { return std::span(data(), size_)[index]; }

private:
    static constexpr size_t kFirstCapacity = 8;

    void swap(Vector& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    VxResult grow() {
        Vector larger;
        larger.capacity_ = std::max(kFirstCapacity, capacity_ * 2);
        larger.items_ = static_cast<T*>(memAlloc(larger.capacity_ * sizeof(T)));
        if (larger.items_ == nullptr) return VXR_NO_MEMORY;
        std::uninitialized_move(begin(), end(), larger.items_);
        larger.size_ = size_;
        swap(larger);
        return VXR_OK;
    }

    T* items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
