// A number that processes of every user and session share, kept in a named kernel semaphore: each change of a thing
// that they all use adds one to it, so that a process that finds it where it was knows that nobody has changed the
// thing since. Everyone may add to it and read it; nobody may wait on it, for a wait takes one away and could bring it
// back to a value that a reader remembers. The object lives while a handle to it is open, so whoever remembers a value
// keeps the count open.
#pragma once

#include <cstdint>

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/win32.h"

class SharedCount : Pinned {
public:
    SharedCount() = default;
    ~SharedCount() { close(); }

    // Opens the count of that name in the `Global\` namespace, or makes it at 0. False when neither can be done; a
    // count that can only be added to is open all the same.
    bool open(const char* name);
    // The count that was closed last stays open for the process, for the next context on the same card.
    void close();
    bool isOpen() const { return held_.handle != nullptr; }
    // Another handle to the object, which keeps it, and so the values that it counted, alive; empty when there is none.
    UniqueHandle holdObject() const;

    // False when the value cannot be believed: the object belongs to an account that this process does not trust,
    // lets another account do more than add and read, does not let everyone add, cannot be read, or has reached its
    // maximum, where nobody can add to it any more.
    [[nodiscard]] bool read(uint32_t& value) const;

    // Adds one. False when it cannot, and when the value that this made cannot be believed; `value` is that value.
    bool add(uint32_t& value) const;
    void add() const {
        uint32_t ignored = 0;
        (void)add(ignored);
    }

    // What an open count is, and what the process keeps of the one closed last.
    struct Held {
        using QueryState = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

        FixedString<64> name;
        HANDLE handle = nullptr;
        bool believed = false;
        QueryState query = nullptr;
        LONG maximum = 0;
    };

private:
    // What NtQuerySemaphore gives.
    struct SemaphoreState {
        LONG current = 0;
        LONG maximum = 0;
    };

    bool queryState(SemaphoreState& state) const;

    Held held_;
};

// Closes the count that the process kept, and lets go of the security that it gives new counts, when the library is
// unloaded.
void sharedCountFinal();
