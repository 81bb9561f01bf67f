// Circular, doubly linked lists. A listed record derives from ListNode; the list neither allocates nor locks.
#pragma once

#include <cstddef>

#include "TOOL/base/result.h"

// A link, or the head of a list. A new one is an empty list, so a node stays where it was made.
struct ListNode {
    constexpr ListNode() = default;
    ListNode(const ListNode&) = delete;
    ListNode& operator=(const ListNode&) = delete;

    ListNode* next = this;
    ListNode* prev = this;
};

// Carries a record that has no links of its own.
struct ListPtrNode : ListNode {
    void* pointer = nullptr;
};

void listInit(ListNode& head);
void listInsertAfter(ListNode& after, ListNode& node);

// Appends when `before` is the head.
void listInsertBefore(ListNode& node, ListNode& before);

// The node's own links are left as they were.
void listRemove(ListNode& node);

// Null when the list is empty.
ListNode* listPopFirst(ListNode& head);

// For nodes that are whole blocks of memAlloc and need no destructor.
void listFreeAll(ListNode& head);

size_t listCount(const ListNode& head);

// Both allocate a ListPtrNode, which listFreeAll frees.
[[nodiscard]] VxResult listPushPtr(ListNode& after, void* pointer);
[[nodiscard]] VxResult listInsertPtrBefore(void* pointer, ListNode& before);

// The records of a list, for a loop that may remove and free the one it is at:
//     for (Region& region : ListOf<Region>(regions)) ...
template <typename Record>
class ListOf {
public:
    class Iterator {
    public:
        explicit Iterator(ListNode* node) : node_(node), next_(node->next) {}
        Record& operator*() const { return static_cast<Record&>(*node_); }
        Iterator& operator++() { return *this = Iterator(next_); }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }

    private:
        ListNode* node_;
        ListNode* next_;
    };

    explicit ListOf(ListNode& head) : head_(&head) {}
    Iterator begin() const { return Iterator(head_->next); }
    Iterator end() const { return Iterator(head_); }

private:
    ListNode* head_;
};
