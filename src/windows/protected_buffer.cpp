#include "windows/protected_buffer.h"

#include "TOOL/base/win32.h"
#include "windows/locked_pool.h"
#include "windows/memory_cipher.h"

// The padded payload follows the record in the same block.
struct ProtectedRecord {
    static constexpr uint32_t kMagic = 0x544F5150;

    uint32_t magic = kMagic;
    uint32_t size = 0;
    bool inLockedPool = false;
    bool encrypted = false;  // from the first close on, whenever it is closed
    bool open = false;

    MutableBytes area() { return {reinterpret_cast<uint8_t*>(this + 1), protPaddedSize(size)}; }
};

namespace {

constinit CRITICAL_SECTION protMemLock{};

constexpr size_t blockSize(size_t size) {
    return sizeof(ProtectedRecord) + protPaddedSize(size);
}

VxResult protBufCheck(const ProtectedRecord* record) {
    return record != nullptr && record->magic == ProtectedRecord::kMagic ? VXR_OK : VXR_BAD_ARGUMENT;
}

}  // namespace

void protMemInit() {
    InitializeCriticalSection(&protMemLock);
}

void protMemFinal() {
    DeleteCriticalSection(&protMemLock);
}

VxResult protBufCreate(size_t size, ProtectedBuffer& out) {
    if (size == 0) return VXR_BAD_ARGUMENT;
    if (size > INT32_MAX - blockSize(kProtectBlockSize)) return VXR_NO_MEMORY;
    const CriticalScope lock(protMemLock);
    void* locked = protAlloc(blockSize(size));
    void* block = locked ? locked : memAlloc(blockSize(size));
    if (block == nullptr) return VXR_NO_MEMORY;
    memWipe(block, blockSize(size));
    out.reset(new (block) ProtectedRecord{.size = static_cast<uint32_t>(size), .inLockedPool = locked != nullptr});
    return VXR_OK;
}

VxResult protBufFree(ProtectedRecord* record) {
    if (record == nullptr) return VXR_OK;
    const CriticalScope lock(protMemLock);
    VX_TRY(protBufCheck(record));
    if (record->inLockedPool) {
        memWipe(record, blockSize(record->size));
        protFree(record);
    } else {
        memFreeZero(record);
    }
    return VXR_OK;
}

VxResult protBufFromData(ByteView data, ProtectedBuffer& out) {
    ProtectedBuffer buffer;
    MutableBytes plaintext;
    VX_TRY(protBufCreate(data.size(), buffer));
    VX_TRY(protBufOpen(buffer, plaintext));
    std::ranges::copy(data, plaintext.begin());
    VX_TRY(protBufClose(buffer));
    out = std::move(buffer);
    return VXR_OK;
}

size_t protBufSize(const ProtectedBuffer& buffer) {
    return buffer ? buffer->size : 0;
}

VxResult protBufOpen(const ProtectedBuffer& buffer, MutableBytes& plaintext) {
    const CriticalScope lock(protMemLock);
    VX_TRY(protBufCheck(buffer.get()));
    if (buffer->open) return VXR_BAD_STATE;
    if (buffer->encrypted && !protDecrypt(buffer->area(), buffer->size)) return VXR_BAD_DATA;
    buffer->open = true;
    plaintext = buffer->area().first(buffer->size);
    return VXR_OK;
}

VxResult protBufClose(const ProtectedBuffer& buffer) {
    const CriticalScope lock(protMemLock);
    VX_TRY(protBufCheck(buffer.get()));
    if (!buffer->open) return VXR_BAD_STATE;
    if (!protEncrypt(buffer->area(), buffer->size)) return VXR_BAD_DATA;
    buffer->encrypted = true;
    buffer->open = false;
    return VXR_OK;
}

VxResult protBufRead(const ProtectedBuffer& buffer, MutableBytes out, size_t& size) {
    // Held throughout, so that a second reader waits instead of finding the buffer open.
    const CriticalScope lock(protMemLock);
    OpenBuffer plaintext;
    VX_TRY(plaintext.open(buffer));
    size = plaintext.bytes().size();
    return copyBytes(out, plaintext.bytes()) ? plaintext.close() : VXR_BUFFER_TOO_SMALL;
}

VxResult OpenBuffer::open(const ProtectedBuffer& buffer) {
    if (buffer_ != nullptr) return VXR_BAD_STATE;
    VX_TRY(protBufOpen(buffer, plaintext_));
    buffer_ = &buffer;
    return VXR_OK;
}

VxResult OpenBuffer::close() {
    if (buffer_ == nullptr) return VXR_BAD_STATE;
    VX_TRY(protBufClose(*buffer_));
    buffer_ = nullptr;
    plaintext_ = {};
    return VXR_OK;
}
