// lib/llist.h: intrusive circular doubly linked list. An empty head points to itself.
#pragma once
#include <cstdint>

namespace velmora {

struct llist_head {
  llist_head* next;
  llist_head* prev;
};

// Poison values written into a removed node, so a stale link shows at a glance.
constexpr uintptr_t LLIST_POISON1 = 0x00100100;
constexpr uintptr_t LLIST_POISON2 = 0x00200200;

inline void INIT_LLIST_HEAD(llist_head* head) {
  head->next = head;
  head->prev = head;
}

inline void __llist_add(llist_head* node, llist_head* prev, llist_head* next) {
  next->prev = node;
  node->next = next;
  node->prev = prev;
  prev->next = node;
}

// Links node right after the head.
inline void llist_add(llist_head* node, llist_head* head) { __llist_add(node, head, head->next); }

// Links node right before the head: at the tail of the list.
inline void llist_add_tail(llist_head* node, llist_head* head) {
  __llist_add(node, head->prev, head);
}

inline void llist_del(llist_head* entry) {
  entry->next->prev = entry->prev;
  entry->prev->next = entry->next;
  entry->next = reinterpret_cast<llist_head*>(LLIST_POISON1);
  entry->prev = reinterpret_cast<llist_head*>(LLIST_POISON2);
}

inline bool llist_empty(const llist_head* head) { return head->next == head; }

}  // namespace velmora
