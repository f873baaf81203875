#pragma once
// Singly linked list of data pointers (foreign masters, pending time stamps).
// The list owns its nodes, never the data; it holds no null data. Nothing here
// locks: the module that owns a list guards it where it is shared.
#include "kvt_tgt.h"

struct PTP2_ListNode_T {
    PTP2_ListNode_T *next_;
    void *data_;
};

struct PTP2_List_T {
    PTP2_ListNode_T *head_;
    PTP2_ListNode_T *tail_;
};

void PTP2_ListNode_T_init(PTP2_ListNode_T *node, void *data);
void PTP2_ListNode_T_cleanup(PTP2_ListNode_T *node);
PTP2_ListNode_T *PTP2_ListNode_T_create(void *data); // null when no memory
void PTP2_ListNode_T_destroy(PTP2_ListNode_T *node); // ignores null
void PTP2_ListNode_T_setNext(PTP2_ListNode_T *node, PTP2_ListNode_T *next);
PTP2_ListNode_T *PTP2_ListNode_T_getNext(const PTP2_ListNode_T *node);
void *PTP2_ListNode_T_getData(const PTP2_ListNode_T *node);

int PTP2_List_T_init(PTP2_List_T *list); // 1, or 0 for a null list
void PTP2_List_T_cleanup(PTP2_List_T *list);
PTP2_List_T *PTP2_List_T_create(); // null when no memory
void PTP2_List_T_destroy(PTP2_List_T *list); // ignores null

int PTP2_List_T_pushFront(PTP2_List_T *list, void *data); // 1, or 0 when no node
int PTP2_List_T_pushBack(PTP2_List_T *list, void *data);
int PTP2_List_T_popFront(PTP2_List_T *list); // 0 for an empty list
// Index from 0; 0 when there is no node at the index.
int PTP2_List_T_removeAt(PTP2_List_T *list, int index);
// Removes the final node; 0 for an empty list.
int PTP2_List_T_removeLast(PTP2_List_T *list);
// The first node holding data (pointer equality); nothing when absent.
void PTP2_List_T_remove(PTP2_List_T *list, const void *data);
void PTP2_List_T_clear(PTP2_List_T *list);
int PTP2_List_T_contains(const PTP2_List_T *list, const void *data);
int PTP2_List_T_isEmpty(const PTP2_List_T *list);
int PTP2_List_T_size(const PTP2_List_T *list);

// Index <= 0 inserts at the front, an index above the count appends, else the
// node follows the one at index - 1. → the new node's index, or -1 when no
// node could be allocated.
int PTP2_List_T_insertAt(PTP2_List_T *list, int index, void *data);
void *PTP2_List_T_getHead(const PTP2_List_T *list);
void *PTP2_List_T_getTail(const PTP2_List_T *list);
void *PTP2_List_T_getAt(const PTP2_List_T *list, int index);

// Iteration:
//   PTP2_ListNode_T *it;
//   for (PTP2_List_T_first(list, &it); !PTP2_List_T_isEnd(list, it); PTP2_List_T_next(list, &it))
//       use(PTP2_List_T_getData(list, it));
// Removing the current node invalidates the iterator: take its next first.
void PTP2_List_T_first(const PTP2_List_T *list, PTP2_ListNode_T **iterator);
void PTP2_List_T_next(const PTP2_List_T *list, PTP2_ListNode_T **iterator);
void *PTP2_List_T_getData(const PTP2_List_T *list, const PTP2_ListNode_T *iterator);
int PTP2_List_T_isEnd(const PTP2_List_T *list, const PTP2_ListNode_T *iterator);
