/*
 * Gets blocks from the caller's callbacks and gives them back, and carries out the filling and
 * replacing of the one block a CspBuffer holds.
 */
#include "MINIDRIVER/csp_buffer.h"

#include "TOOL/base/memory.h"

// The callbacks were there when the context was acquired, but the record is the caller's to change.

void* cmCspAlloc(const CARD_DATA& card, size_t size) {
    return size != 0 && card.pfnCspAlloc != nullptr ? card.pfnCspAlloc(size) : nullptr;
}

void cmCspFree(const CARD_DATA& card, void* block) {
    if (block != nullptr && card.pfnCspFree != nullptr) card.pfnCspFree(block);
}

VxResult CspBuffer::allocate(size_t size) {
    // The new block is made first, so a failure leaves the old one in place.
    auto* block = static_cast<uint8_t*>(cmCspAlloc(card_, size));
    if (block == nullptr && size != 0) return VXR_NO_MEMORY;
    std::fill_n(block, size, 0);
    adopt({block, size});
    return VXR_OK;
}

VxResult CspBuffer::assign(ByteView bytes) {
    VX_TRY(allocate(bytes.size()));
    std::ranges::copy(bytes, block_.begin());
    return VXR_OK;
}

// The wipe must come before the free, after which the block is no longer ours.
void CspBuffer::adopt(MutableBytes block) {
    memWipe(block_.data(), block_.size());
    cmCspFree(card_, block_.data());
    block_ = block;
}
