// One-line owners: whatever must be released or undone is tied to the end of a scope.
#pragma once

#include <utility>

// Base of the types that are neither copied nor moved.
class Pinned {
public:
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

protected:
    Pinned() = default;
    ~Pinned() = default;
};

// Owns a handle or pointer whose empty value is zero, and gives it to Release at the end.
template <typename T, auto Release>
class Unique {
public:
    Unique() = default;
    explicit Unique(T value) : value_(value) {}
    Unique(Unique&& other) noexcept : value_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Unique() { reset(); }

    explicit operator bool() const { return value_ != T{}; }
    T get() const { return value_; }
    T operator->() const { return value_; }
    decltype(auto) operator*() const { return *value_; }

    // For a function that hands its result back through a pointer.
    T* put() {
        reset();
        return &value_;
    }

    [[nodiscard]] T release() { return std::exchange(value_, T{}); }

    void reset(T value = T{}) {
        if (T old = std::exchange(value_, value); old != T{}) Release(old);
    }

private:
    T value_{};
};

// Runs an action at the end of the scope, unless dismissed.
template <typename Action>
class [[nodiscard]] ScopeExit : Pinned {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ~ScopeExit() {
        if (armed_) action_();
    }

    void dismiss() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

// Gives a variable another value until the end of the scope.
template <typename T>
class [[nodiscard]] ScopedValue : Pinned {
public:
    ScopedValue(T& variable, T value) : variable_(variable), saved_(std::exchange(variable, std::move(value))) {}
    ~ScopedValue() { variable_ = std::move(saved_); }

private:
    T& variable_;
    T saved_;
};
