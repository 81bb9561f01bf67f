// A process-wide map from a kind and a number to an object, which turns the numbers handed to callers back into
// records. It never owns the objects.
#pragma once

#include <cstdint>
#include <string_view>

#include "TOOL/base/result.h"

inline constexpr std::string_view kPkcsHandleKind = "PkcsHandle";

void handleRegistryInit();
void handleRegistryFinal();

// A key that is taken keeps its first object: VXR_EXISTS. A kind may be as long as a prefix and a reader's name.
VxResult handleRegister(std::string_view kind, uint32_t number, void* object);
void handleUnregister(std::string_view kind, uint32_t number);

// Null when there is none.
void* handleLookup(std::string_view kind, uint32_t number);

// A number that no kPkcsHandleKind entry has. It is not registered by this call.
uint32_t handleNewNumber();
