// comm/timer.cpp
//
// Timers live in one list, most recently linked first. Only the main context touches the list;
// the tick interrupt only advances jiffies (and scans the keypad).
#include "comm/timer.h"

#include "calypso/irq.h"
#include "calypso/keypad.h"
#include "calypso/timer.h"
#include "hw/ramcode.h"

namespace velmora {

volatile uint32_t jiffies;

namespace {

llist_head timer_list = {&timer_list, &timer_list};

constexpr int kMsPerTick = 10;
constexpr uint16_t kTickReload = 4062;  // 406.25 kHz / 4062: 10 ms

// entry is the first field, so a list node is the record itself.
velmora_timer_list* as_timer(llist_head* node) {
  return reinterpret_cast<velmora_timer_list*>(node);
}

// Signed comparison of tick values: the window of the signed wrap is part of the contract.
bool is_due(const velmora_timer_list* t) {
  return static_cast<int32_t>(t->expires) < static_cast<int32_t>(jiffies);
}

velmora_timer_list* first_due_unhandled() {
  for (llist_head* e = timer_list.next; e != &timer_list; e = e->next) {
    velmora_timer_list* t = as_timer(e);
    if (!t->handled && is_due(t)) return t;
  }
  return nullptr;
}

void timer_irq(irq_nr) {
  jiffies = jiffies + 1;
  keypad_poll();
}

}  // namespace

void velmora_timer_schedule(velmora_timer_list* timer, int milliseconds) {
  timer->expires = jiffies + static_cast<uint32_t>(milliseconds / kMsPerTick);
  velmora_timer_add(timer);
}

void velmora_timer_add(velmora_timer_list* timer) {
  timer->active = 1;
  for (llist_head* e = timer_list.next; e != &timer_list; e = e->next)
    if (e == &timer->entry) return;  // never linked twice
  timer->in_list = 1;
  llist_add(&timer->entry, &timer_list);
}

void velmora_timer_del(velmora_timer_list* timer) {
  if (!timer->in_list) return;
  timer->active = 0;
  timer->in_list = 0;
  llist_del(&timer->entry);
}

// ARM code: the main loop spends its idle time here. In ARM state the walk keeps its list
// pointers in registers; as Thumb code it spills them to the stack, and the virtual board,
// which takes any store that changes memory for work, then no longer recognises (and skips)
// the idle loop.
VELMORA_ARM_CODE int velmora_timers_update() {
  int work = 0;
  for (llist_head* e = timer_list.next; e != &timer_list; e = e->next) as_timer(e)->handled = 0;

  // Each callback may change the list, so the scan starts again from the head after it.
  while (velmora_timer_list* t = first_due_unhandled()) {
    t->active = 0;
    t->handled = 1;
    t->cb(t->data);
    work = 1;
  }

  // Fired timers that were not re-armed leave the list.
  for (llist_head *e = timer_list.next, *next = e->next; e != &timer_list;
       e = next, next = e->next) {
    velmora_timer_list* t = as_timer(e);
    t->handled = 0;
    if (!t->active) velmora_timer_del(t);
  }
  return work;
}

void timer_init() {
  hwtimer_enable(2, 1);
  hwtimer_load(2, kTickReload);
  hwtimer_config(2, 0, 1);  // this write stops the timer ...
  hwtimer_enable(2, 1);     // ... so start it again
  irq_register_handler(IRQ_TIMER2, timer_irq);
  irq_config(IRQ_TIMER2, 0, 1, -1);
  irq_enable(IRQ_TIMER2);
}

}  // namespace velmora
