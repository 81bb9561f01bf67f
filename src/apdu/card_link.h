// What the layers below the engine need of a card: its reader, its caches and its hardware. The engine's context
// extends this record.
#pragma once

#include "TOOL/base/buffer.h"
#include "cache/cache.h"
#include "pcsc/reader_driver.h"
#include "windows/slot_mutex.h"

struct CardLink;

enum class TokenKind : uint32_t {
    None = 0,
    Legacy = 1,  // tells its firmware through the vendor control code
    Classic = 2,
    FileSystem = 14,
    Net = 15,
};

// What the bound card model tells the layers below it.
struct NrvModelDescriptor {
    TokenKind kind;

    // Reads the token's configuration block into `block`, which comes in as 256 zero bytes. Optional. The link is
    // always the engine's context.
    VxResult (*getCfgBlock)(CardLink& link, Buffer& block);
};

// All zero for a card in an ordinary reader.
struct TokenFirmware {
    uint16_t productId = 0;
    uint16_t version = 0;
    uint32_t extra = 0;
};

struct CardLink {
    const ReaderDriver* driver = nullptr;  // null for the default token
    Slot slot;
    SlotMutex slotMutex;

    VxCache publicCache;
    VxCache privateCache;

    const NrvModelDescriptor* descriptor = nullptr;  // null while no model is bound

    TokenFirmware firmware;
    bool firmwareLoaded = false;
};

inline TokenKind tokenGetDeviceKind(const CardLink& link) {
    return link.descriptor ? link.descriptor->kind : TokenKind::None;
}
