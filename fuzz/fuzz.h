// What every fuzz target shares. Each feeds libFuzzer's bytes to the decoders of one kind of foreign data; a crash,
// a sanitizer's report or a broken promise of a decoder ends the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TOOL/base/bytes.h"

// Stops the run where a decoder breaks a promise about what it gives back.
inline void fuzzExpect(bool holds) {
    if (!holds) __builtin_trap();
}

// True when `part` lies within `whole`; an empty view may lie anywhere.
inline bool fuzzInside(ByteView part, ByteView whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
