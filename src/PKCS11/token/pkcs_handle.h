// The numbers by which the token layer's callers name objects. They are drawn at random, so that a stale handle is not
// likely to name a new object, and each is registered under kPkcsHandleKind while it lives.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPkcsHandleMask = 0x0FFFFFFF;

// Forgets every handle. For the start of the token layer.
void pkcsHandleInit();

// A new handle of 28 bits, never 0; 0 when memory is short.
uint32_t pkcsHandleNew();

// Whether the handle is alive.
bool pkcsHandleFind(uint32_t handle);

void pkcsHandleFree(uint32_t handle);
