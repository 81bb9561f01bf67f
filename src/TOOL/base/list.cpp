#include "TOOL/base/list.h"

#include "TOOL/base/assertion.h"
#include "TOOL/base/memory.h"

namespace {

void link(ListNode& node, ListNode& prev, ListNode& next) {
    node.prev = &prev;
    node.next = &next;
    prev.next = &node;
    next.prev = &node;
}

bool unlink(ListNode& node) {
    if (!KVL_CHECK(node.prev != nullptr, "pNode->prev") || !KVL_CHECK(node.next != nullptr, "pNode->next"))
        return false;
    node.prev->next = node.next;
    node.next->prev = node.prev;
    return true;
}

bool canInsertAfter(const ListNode& after) {
    return KVL_CHECK(after.prev != nullptr, "pAfter->prev") && KVL_CHECK(after.next != nullptr, "pAfter->next");
}

bool canInsertBefore(const ListNode& before) {
    return KVL_CHECK(before.prev != nullptr, "pBefore->prev") && KVL_CHECK(before.next != nullptr, "pBefore->next");
}

VxResult linkPointer(void* pointer, ListNode& prev, ListNode& next) {
    Owned<ListPtrNode> node = makeOwned<ListPtrNode>();
    if (!node) return VXR_NO_MEMORY;
    node->pointer = pointer;
    link(*node.release(), prev, next);
    return VXR_OK;
}

}  // namespace

void listInit(ListNode& head) {
    head.next = &head;
    head.prev = &head;
}

void listInsertAfter(ListNode& after, ListNode& node) {
    if (canInsertAfter(after)) link(node, after, *after.next);
}

void listInsertBefore(ListNode& node, ListNode& before) {
    if (canInsertBefore(before)) link(node, *before.prev, before);
}

void listRemove(ListNode& node) {
    unlink(node);
}

ListNode* listPopFirst(ListNode& head) {
    ListNode* first = head.next;
    if (!KVL_CHECK(first != nullptr, "pList")) return nullptr;
    return first != &head && unlink(*first) ? first : nullptr;
}

void listFreeAll(ListNode& head) {
    while (ListNode* node = listPopFirst(head)) memFreeZero(node);
}

size_t listCount(const ListNode& head) {
    size_t count = 0;
    for (const ListNode* node = head.next; node != &head && KVL_CHECK(node != nullptr, "pNode"); node = node->next) {
        ++count;
    }
    return count;
}

VxResult listPushPtr(ListNode& after, void* pointer) {
    return canInsertAfter(after) ? linkPointer(pointer, after, *after.next) : VXR_BAD_ARGUMENT;
}

VxResult listInsertPtrBefore(void* pointer, ListNode& before) {
    return canInsertBefore(before) ? linkPointer(pointer, *before.prev, before) : VXR_BAD_ARGUMENT;
}
