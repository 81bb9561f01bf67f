#include "support/patch.h"

#include <cstring>
#include <stdexcept>

#include "support/pe_image.h"
#include "support/win32_error.h"

namespace {

template <typename Entry>
auto slotOf(const std::vector<Entry>& entries, const std::string& function) {
    for (const Entry& entry : entries) {
        if (entry.name == function) return entry.slot;
    }
    throw std::runtime_error("the module has no entry for " + function);
}

// Writes into a module's read-only tables, and returns what was there.
template <typename T>
T overwrite(void* slot, T value) {
    DWORD protection = 0;
    T old;
    VirtualProtect(slot, sizeof value, PAGE_EXECUTE_READWRITE, &protection);
    std::memcpy(static_cast<void*>(&old), slot, sizeof value);
    std::memcpy(slot, static_cast<void*>(&value), sizeof value);
    VirtualProtect(slot, sizeof value, protection, &protection);
    return old;
}

// An export is a 32-bit offset from its module, so it reaches the target through a jump placed within that range. The
// jump is never freed: someone may have bound it.
DWORD offsetOfJump(HMODULE module, void* target) {
    constexpr DWORD kAllocationStep = 0x10000;
    constexpr uint8_t kJumpToFollowingAddress[] = {0xFF, 0x25, 0, 0, 0, 0};
    for (DWORD offset = kAllocationStep; offset != 0; offset += kAllocationStep) {
        auto* jump = static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<char*>(module) + offset, 1,
                                                        MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        if (!jump) continue;
        std::memcpy(jump, kJumpToFollowingAddress, sizeof kJumpToFollowingAddress);
        std::memcpy(jump + sizeof kJumpToFollowingAddress, static_cast<void*>(&target), sizeof target);
        return offset;
    }
    throw std::runtime_error("no free memory behind the module");
}

}  // namespace

ImportPatch::ImportPatch(HMODULE module, const char* function, void* replacement)
    : slot_(slotOf(importsOf(module), function)), original_(overwrite(static_cast<void*>(slot_), replacement)) {}

ImportPatch::~ImportPatch() {
    overwrite(static_cast<void*>(slot_), original_);
}

ExportPatch::ExportPatch(HMODULE library, const char* function, void* replacement) {
    requireSuccess(library != nullptr, "loading the library to patch");
    original_ = reinterpret_cast<void*>(GetProcAddress(library, function));
    slot_ = slotOf(exportsOf(library), function);
    originalOffset_ = overwrite(slot_, offsetOfJump(library, replacement));
}

ExportPatch::~ExportPatch() {
    overwrite(slot_, originalOffset_);
}
