// What the .NET card's methods share: their log module, and how they remember in the caches what the card said.
#pragma once

#include "Norvane/net/invoke.h"
#include "Norvane/net/net_answers.h"

inline constexpr const char* kNetServiceModule = "nrvNetCardModuleService";

// Stored under a name, it says that the card reported the item as absent.
inline constexpr uint8_t kNetAbsent[] = {0x1F, 0x2F, 0x3F, 0x4F, 0x5F, 0x6F, 0x7F, 0x8F};
// Stored under a listing or a container, it says that there is none.
inline constexpr uint8_t kNetNone[] = {0x00};

inline bool nrvnet_isAbsent(ByteView cached) {
    return bytesEqual(cached, kNetAbsent);
}

inline bool nrvnet_isNone(ByteView cached) {
    return bytesEqual(cached, kNetNone);
}

// The entry that the free-space figures are kept under. Whatever takes or gives memory drops it.
inline constexpr std::string_view kNetFreeSpaceEntry = "freeSpace_data";

// A method that answers a byte array, read through the public cache under `entry` (none: past the cache). A stored
// `absent`, and the card's refusal, which is then stored, give VXR_NOT_FOUND; an answer without bytes gives
// kNetNoValue.
VxResult nrvnet_readThroughCache(NrvContext& ctx, std::string_view entry, ByteView absent, NetMethodId method,
                                 std::initializer_list<NetArg> args, Buffer& value);
