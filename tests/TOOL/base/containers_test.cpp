#include <gmock/gmock.h>

#include <map>
#include <random>

#include "TOOL/base/block_pool.h"
#include "TOOL/base/hash_table.h"
#include "TOOL/base/list.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/patch.h"

namespace {

using testing::ElementsAre;

struct Numbered : ListNode {
    explicit Numbered(int value) : number(value) {}
    int number;
};

std::vector<int> numbersOf(ListNode& head) {
    std::vector<int> numbers;
    for (const Numbered& node : ListOf<Numbered>(head)) numbers.push_back(node.number);
    return numbers;
}

LPVOID WINAPI noMemory(HANDLE, DWORD, SIZE_T) {
    return nullptr;
}

TEST(List, KeepsOrderAndLetsALoopRemove) {
    ListNode head;
    Numbered one(1);
    Numbered two(2);
    Numbered three(3);
    listInsertBefore(three, head);
    listInsertAfter(head, one);
    listInsertBefore(two, three);
    EXPECT_THAT(numbersOf(head), ElementsAre(1, 2, 3));

    for (Numbered& node : ListOf<Numbered>(head)) {
        if (node.number == 3) continue;
        listRemove(node);
        listInit(node);
    }
    EXPECT_EQ(listPopFirst(head), &three);
    EXPECT_EQ(listPopFirst(head), nullptr);
}

TEST(List, CarriesPointers) {
    ListNode head;
    int values[2] = {};
    ASSERT_EQ(listInsertPtrBefore(&values[1], head), VXR_OK);
    ASSERT_EQ(listPushPtr(head, &values[0]), VXR_OK);
    EXPECT_EQ(listCount(head), 2U);
    int* expected = values;
    for (const ListPtrNode& node : ListOf<ListPtrNode>(head)) EXPECT_EQ(node.pointer, expected++);
    listFreeAll(head);
    EXPECT_EQ(listCount(head), 0U);
}

// A failed assertion returns in a logon process, and there it must not be followed by a crash.
TEST(List, StopsAtABrokenLink) {
    if (!runningAs("winlogon.exe")) return;
    const ExportPatch noDump("dbghelp.dll", "MiniDumpWriteDump", +[]() -> BOOL { return FALSE; });
    attachDriver();
    ListNode broken;
    ListNode node;
    broken.next = nullptr;
    listInsertAfter(broken, node);
    listRemove(broken);
    EXPECT_EQ(listPopFirst(broken), nullptr);
    EXPECT_EQ(node.prev, &node);
}

TEST(HashTable, HashesBytesAsSigned) {
    EXPECT_EQ(htHash("abc"), 97U * 613 + ((98 * 613) ^ 1) + ((99 * 613) ^ 2));
    EXPECT_EQ(htHash("\xFF"), static_cast<uint32_t>(-613));
}

TEST(HashTable, GrowsAndShrinks) {
    HashTable table;
    for (size_t count = 1; count <= 40; ++count) {
        ASSERT_EQ(htInsert(table, std::to_string(count), count), VXR_OK);
        EXPECT_EQ(table.power, count < 40 ? 1U : 2U);
    }
    for (size_t count = 40; count > 0; --count) {
        htRemove(table, std::to_string(count));
        EXPECT_EQ(table.power, table.count < 24 ? 1U : 2U);
    }
    htFree(table);
}

TEST(HashTable, AgreesWithAMapUnderChurn) {
    HashTable table;
    std::map<std::string, uintptr_t> model;
    std::seed_seq seed{1};
    std::mt19937 random(seed);
    for (uintptr_t round = 1; round < 40000; ++round) {
        const std::string key = std::to_string(random() % 900);
        const bool filling = round / 5000 % 2 == 0;
        if ((random() % 8 != 0) == filling) {
            ASSERT_EQ(htInsert(table, key, round), model.emplace(key, round).second ? VXR_OK : VXR_EXISTS);
        } else {
            htRemove(table, key);
            model.erase(key);
        }
        ASSERT_EQ(htGet(table, key), model.contains(key) ? model[key] : 0);
    }
    std::map<std::string, uintptr_t> walked;
    for (const HashItem* item = htNext(table, nullptr); item; item = htNext(table, item))
        walked.emplace(item->key, item->value);
    EXPECT_EQ(walked, model);
    htFree(table);
}

TEST(HashTable, AFailedGrowthInsertsNothing) {
    HashTable table;
    for (int i = 0; i < 39; ++i) ASSERT_EQ(htInsert(table, std::to_string(i), 1), VXR_OK);
    VxResult result = VXR_OK;
    {
        const ImportPatch patch("HeapAlloc", noMemory);
        result = htInsert(table, "last", 1);
    }
    EXPECT_EQ(result, VXR_NO_MEMORY);
    EXPECT_EQ(htGet(table, "last"), 0U);
    EXPECT_EQ(htGet(table, "38"), 1U);
    htFree(table);
}

TEST(BlockPool, SplitsAndMergesInEveryOrder) {
    std::array order{0, 1, 2, 3};
    do {
        Bytes pool(70);
        poolInit(pool);
        uint8_t* blocks[4] = {};
        for (size_t i = 0; i < 4; ++i) {
            blocks[i] = poolAlloc(pool, 12);
            ASSERT_EQ(blocks[i], &pool[16 * i + 4]);
            std::memset(blocks[i], 0xEE, 12);
        }
        EXPECT_EQ(poolAlloc(pool, 1), nullptr);
        for (const int i : order) {
            EXPECT_FALSE(poolIsEmpty(pool));
            EXPECT_TRUE(poolFree(pool, blocks[i]));
            EXPECT_FALSE(poolFree(pool, blocks[i]));
        }
        EXPECT_TRUE(poolIsEmpty(pool));
    } while (std::ranges::next_permutation(order).found);
}

TEST(BlockPool, RefusesWhatItCannotServe) {
    Bytes pool(64);
    poolInit(pool);
    for (const size_t size : {size_t{0}, size_t{61}, SIZE_MAX}) EXPECT_EQ(poolAlloc(pool, size), nullptr);
    const uint8_t* block = poolAlloc(pool, 13);
    EXPECT_EQ(toHex(ByteView(pool).subspan(32, 4)), "E4 FF FF FF");
    EXPECT_FALSE(poolFree(pool, block + 16));
    pool[1] = 1;
    EXPECT_EQ(poolAlloc(pool, 1), nullptr);
    EXPECT_FALSE(poolFree(pool, block));
}

}  // namespace
