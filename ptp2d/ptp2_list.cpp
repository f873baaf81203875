/*
 * Keeps a singly linked list with a head and a tail pointer, so both ends are reached directly
 * while positions in between are found by walking from the head. Inserting allocates a node around
 * the caller's pointer; removing relinks the neighbours first, then frees the node and leaves the
 * data alone. Head and tail are either both null or both set, and the tail's next_ is null: each
 * change has to keep this, because appending and iterating rely on it. A list must pass through
 * init or create before other calls use it.
 */
#include "ptp2_list.h"

#include <cstdlib>

void PTP2_ListNode_T_init(PTP2_ListNode_T *node, void *data)
{
    node->next_ = nullptr;
    node->data_ = data;
}

void PTP2_ListNode_T_cleanup(PTP2_ListNode_T *node)
{
    node->next_ = nullptr;
    node->data_ = nullptr;
}

PTP2_ListNode_T *PTP2_ListNode_T_create(void *data)
{
    auto *node = static_cast<PTP2_ListNode_T *>(std::calloc(1, sizeof(PTP2_ListNode_T)));
    if (node)
        PTP2_ListNode_T_init(node, data);
    return node;
}

// Ends in free(), so it takes only nodes that came from create, and the caller must have unlinked
// the node already.
void PTP2_ListNode_T_destroy(PTP2_ListNode_T *node)
{
    if (!node)
        return;
    PTP2_ListNode_T_cleanup(node);
    std::free(node);
}

void PTP2_ListNode_T_setNext(PTP2_ListNode_T *node, PTP2_ListNode_T *next)
{
    if (node)
        node->next_ = next;
}

PTP2_ListNode_T *PTP2_ListNode_T_getNext(const PTP2_ListNode_T *node) { return node ? node->next_ : nullptr; }

void *PTP2_ListNode_T_getData(const PTP2_ListNode_T *node) { return node ? node->data_ : nullptr; }

int PTP2_List_T_init(PTP2_List_T *list)
{
    if (!list)
        return 0;
    // Nothing is freed here: on a filled list the nodes would be lost, so clear it first.
    list->head_ = nullptr;
    list->tail_ = nullptr;
    return 1;
}

// Frees the nodes but not the list object, which suits a list embedded in another structure; the
// list is empty and usable afterwards.
void PTP2_List_T_cleanup(PTP2_List_T *list) { PTP2_List_T_clear(list); }

PTP2_List_T *PTP2_List_T_create()
{
    auto *list = static_cast<PTP2_List_T *>(std::calloc(1, sizeof(PTP2_List_T)));
    if (list)
        PTP2_List_T_init(list);
    return list;
}

void PTP2_List_T_destroy(PTP2_List_T *list)
{
    if (!list)
        return;
    PTP2_List_T_clear(list);
    std::free(list);
}

int PTP2_List_T_pushFront(PTP2_List_T *list, void *data)
{
    if (!list)
        return 0;
    PTP2_ListNode_T *node = PTP2_ListNode_T_create(data);
    if (!node)
        return 0;
    node->next_ = list->head_;
    list->head_ = node;
    // The first node is also the last. With tail_ left null, a later pushBack would overwrite
    // head_ and lose this node.
    if (!list->tail_)
        list->tail_ = node;
    return 1;
}

int PTP2_List_T_pushBack(PTP2_List_T *list, void *data)
{
    if (!list)
        return 0;
    PTP2_ListNode_T *node = PTP2_ListNode_T_create(data);
    if (!node)
        return 0;
    if (list->tail_)
        list->tail_->next_ = node;
    else
        list->head_ = node;
    list->tail_ = node;
    return 1;
}

int PTP2_List_T_popFront(PTP2_List_T *list)
{
    if (!list || !list->head_)
        return 0;
    PTP2_ListNode_T *node = list->head_;
    list->head_ = node->next_;
    // The only node is going, so tail_ must not keep pointing at it: pushBack would write through
    // freed memory.
    if (!list->head_)
        list->tail_ = nullptr;
    PTP2_ListNode_T_destroy(node);
    return 1;
}

int PTP2_List_T_removeAt(PTP2_List_T *list, int index)
{
    if (!list || index < 0 || !list->head_)
        return 0;
    if (index == 0)
        return PTP2_List_T_popFront(list);
    PTP2_ListNode_T *prev = list->head_;
    // Stops at the node before the index: for index 3, prev moves twice, from node 0 to node 2.
    for (int i = 1; i < index; ++i) {
        prev = prev->next_;
        if (!prev)
            return 0;
    }
    PTP2_ListNode_T *node = prev->next_;
    if (!node)
        return 0;
    prev->next_ = node->next_;
    if (list->tail_ == node)
        list->tail_ = prev;
    PTP2_ListNode_T_destroy(node);
    return 1;
}

// Nodes have no back link, so the list is walked once to count and again to find the predecessor.
// A null list counts as 0.
int PTP2_List_T_removeLast(PTP2_List_T *list)
{
    int n = PTP2_List_T_size(list);
    return n > 0 ? PTP2_List_T_removeAt(list, n - 1) : 0;
}

void PTP2_List_T_remove(PTP2_List_T *list, const void *data)
{
    if (!list)
        return;
    PTP2_ListNode_T *prev = nullptr;
    for (PTP2_ListNode_T *node = list->head_; node; prev = node, node = node->next_) {
        if (node->data_ != data)
            continue;
        if (prev)
            prev->next_ = node->next_;
        else
            list->head_ = node->next_;
        // If this was the only node, prev is null and tail_ becomes null together with head_.
        if (list->tail_ == node)
            list->tail_ = prev;
        PTP2_ListNode_T_destroy(node);
        // Later duplicates stay. Going on would also make the loop step read the freed node.
        return;
    }
}

void PTP2_List_T_clear(PTP2_List_T *list)
{
    if (!list)
        return;
    PTP2_ListNode_T *node = list->head_;
    while (node) {
        PTP2_ListNode_T *next = node->next_;
        PTP2_ListNode_T_destroy(node);
        node = next;
    }
    list->head_ = nullptr;
    list->tail_ = nullptr;
}

int PTP2_List_T_contains(const PTP2_List_T *list, const void *data)
{
    if (!list)
        return 0;
    for (const PTP2_ListNode_T *node = list->head_; node; node = node->next_)
        if (node->data_ == data)
            return 1;
    return 0;
}

int PTP2_List_T_isEmpty(const PTP2_List_T *list) { return !list || !list->head_; }

int PTP2_List_T_size(const PTP2_List_T *list)
{
    int n = 0;
    if (list)
        for (const PTP2_ListNode_T *node = list->head_; node; node = node->next_)
            ++n;
    return n;
}

int PTP2_List_T_insertAt(PTP2_List_T *list, int index, void *data)
{
    if (!list)
        return -1;
    if (index <= 0)
        return PTP2_List_T_pushFront(list, data) ? 0 : -1;
    int n = PTP2_List_T_size(list);
    // With 3 nodes, index 3 and index 7 both append and return 3, where the node really lands.
    if (index >= n)
        return PTP2_List_T_pushBack(list, data) ? n : -1;
    PTP2_ListNode_T *prev = list->head_;
    // Index is now 1 to n - 1, so prev cannot run off the end and the new node never becomes the
    // tail.
    for (int i = 1; i < index; ++i)
        prev = prev->next_;
    PTP2_ListNode_T *node = PTP2_ListNode_T_create(data);
    if (!node)
        return -1;
    node->next_ = prev->next_;
    prev->next_ = node;
    return index;
}

void *PTP2_List_T_getHead(const PTP2_List_T *list) { return list && list->head_ ? list->head_->data_ : nullptr; }

void *PTP2_List_T_getTail(const PTP2_List_T *list) { return list && list->tail_ ? list->tail_->data_ : nullptr; }

void *PTP2_List_T_getAt(const PTP2_List_T *list, int index)
{
    if (!list || index < 0)
        return nullptr;
    const PTP2_ListNode_T *node = list->head_;
    for (int i = 0; node && i < index; ++i)
        node = node->next_;
    return node ? node->data_ : nullptr;
}

void PTP2_List_T_first(const PTP2_List_T *list, PTP2_ListNode_T **iterator)
{
    *iterator = list ? list->head_ : nullptr;
}

void PTP2_List_T_next(const PTP2_List_T *, PTP2_ListNode_T **iterator)
{
    *iterator = PTP2_ListNode_T_getNext(*iterator);
}

void *PTP2_List_T_getData(const PTP2_List_T *list, const PTP2_ListNode_T *iterator)
{
    return list && iterator ? iterator->data_ : nullptr;
}

int PTP2_List_T_isEnd(const PTP2_List_T *list, const PTP2_ListNode_T *iterator)
{
    // Null data also counts as the end, so such a node would hide those behind it.
    return !list || !list->tail_ || !iterator || !iterator->data_;
}
