// Security that stays the same for the life of the process, as one that names the process's user does: made at its
// first need and kept, instead of made again from its text for every object.
#pragma once

#include "windows/free_access.h"

class KeptSecurity : Pinned {
public:
    using Make = SecurityAttributes (*)();

    constexpr KeptSecurity() = default;

    // Null when `make` gives none, which the next call asks again.
    SECURITY_ATTRIBUTES* get(Make make);

    // When the library is unloaded.
    void release();

private:
    INIT_ONCE once_ = INIT_ONCE_STATIC_INIT;
    SecurityAttributes* attributes_ = nullptr;
};
