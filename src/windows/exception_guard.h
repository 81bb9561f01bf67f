// No exception leaves an entry point: the guard writes a dump and a text file, and ends the process with -1.
//
//     return guardEntry("CardReadFile", [&] { return readFile(card, name); });
#pragma once

#include <cstdint>

uint32_t runGuarded(const char* function, uint32_t (*body)(void* context), void* context);

template <typename Body>
uint32_t guardEntry(const char* function, Body body) {
    const auto call = [](void* context) -> uint32_t { return (*static_cast<Body*>(context))(); };
    return runGuarded(function, call, &body);
}
