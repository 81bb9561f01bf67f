#include <gtest/gtest.h>
#include <zlib.h>

#include "TOOL/base/buffer.h"
#include "TOOL/base/memory.h"
#include "support/bytes.h"
#include "support/patch.h"

namespace {

constexpr uint8_t kMark = 0xA5;

LPVOID WINAPI noMemory(HANDLE, DWORD, SIZE_T) {
    return nullptr;
}

// Counts the marked bytes of every block that goes back to the heap.
class FreedBlocks {
public:
    FreedBlocks() { current_ = this; }

    size_t blocks = 0;
    size_t markedBytes = 0;

private:
    static BOOL WINAPI release(HANDLE heap, DWORD flags, void* block) {
        const std::span bytes(static_cast<const uint8_t*>(block), HeapSize(heap, flags, block));
        ++current_->blocks;
        current_->markedBytes += std::ranges::count(bytes, kMark);
        return current_->patch_.original<decltype(HeapFree)>()(heap, flags, block);
    }

    static inline FreedBlocks* current_;
    ImportPatch patch_{"HeapFree", release};
};

TEST(Memory, HandsOutWhatItCanAndWipesWhatComesBack) {
    EXPECT_EQ(memAlloc(0), nullptr);
    EXPECT_EQ(memAlloc(size_t{INT32_MAX} + 1), nullptr);
    memFreeZero(nullptr);

    const FreedBlocks freed;
    auto* block = static_cast<uint8_t*>(memAlloc(100));
    ASSERT_NE(block, nullptr);
    std::fill_n(block, 100, kMark);
    memFreeZero(block);
    {
        Buffer buffer;
        ASSERT_EQ(buffer.assign(Bytes(40, kMark)), VXR_OK);
        ASSERT_EQ(buffer.append(Bytes(100, kMark)), VXR_OK);
        buffer.truncate(10);
    }
    EXPECT_EQ(freed.blocks, 3U);
    EXPECT_EQ(freed.markedBytes, 0U);
}

TEST(Memory, BuffersGrowFromThemselvesAndSurviveAShortage) {
    Buffer buffer;
    ASSERT_EQ(buffer.assign(ascii("abc")), VXR_OK);
    for (int round = 0; round < 4; ++round) ASSERT_EQ(buffer.append(buffer.view()), VXR_OK);
    EXPECT_EQ(buffer.size(), 48U);
    EXPECT_EQ(toBytes(buffer.view().last(6)), ascii("abcabc"));

    ASSERT_EQ(buffer.resize(2), VXR_OK);
    ASSERT_EQ(buffer.resize(4), VXR_OK);
    EXPECT_EQ(toBytes(buffer.view()), ascii("ab") + Bytes(2));

    const ImportPatch shortage("HeapAlloc", noMemory);
    EXPECT_EQ(buffer.append(Bytes(1000)), VXR_NO_MEMORY);
    EXPECT_EQ(buffer.resize(1000), VXR_NO_MEMORY);
    EXPECT_EQ(toBytes(buffer.view()), ascii("ab") + Bytes(2));
    EXPECT_EQ(buffer.assign(ascii("xyz")), VXR_OK);  // the block has room for it
}

TEST(Memory, SecretsRefuseWhatDoesNotFit) {
    Secret<4> secret;
    ASSERT_TRUE(secret.assign(ascii("abc")));
    EXPECT_FALSE(secret.append(ascii("de")));
    EXPECT_FALSE(secret.assign(ascii("abcde")));
    EXPECT_EQ(toBytes(secret.view()), ascii("abc"));
    EXPECT_EQ(toBytes(Secret<3>::zeros().view()), Bytes(3));
}

TEST(Memory, ZlibWorksOnBlocksOfThisHeap) {
    void* block = memZlibAlloc(nullptr, 3, 5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(toBytes({static_cast<const uint8_t*>(block), 15}), Bytes(15));
    memZlibFree(nullptr, block);
    EXPECT_EQ(memZlibAlloc(nullptr, 0x10000, 0x10000), nullptr);

    const Bytes text = countingBytes(3000);
    Bytes packed(compressBound(text.size()));
    Bytes unpacked(text.size());
    z_stream deflater{.zalloc = memZlibAlloc, .zfree = memZlibFree};
    ASSERT_EQ(deflateInit(&deflater, Z_BEST_COMPRESSION), Z_OK);
    deflater.next_in = const_cast<uint8_t*>(text.data());
    deflater.avail_in = static_cast<uInt>(text.size());
    deflater.next_out = packed.data();
    deflater.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(deflateEnd(&deflater), Z_OK);

    z_stream inflater{.next_in = packed.data(),
                      .avail_in = static_cast<uInt>(deflater.total_out),
                      .next_out = unpacked.data(),
                      .avail_out = static_cast<uInt>(unpacked.size()),
                      .zalloc = memZlibAlloc,
                      .zfree = memZlibFree};
    ASSERT_EQ(inflateInit(&inflater), Z_OK);
    EXPECT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(inflateEnd(&inflater), Z_OK);
    EXPECT_EQ(unpacked, text);
}

}  // namespace
