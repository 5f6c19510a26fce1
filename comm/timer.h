// comm/timer.h: one-shot software timers on the 10 ms tick, fired from the main loop.
#pragma once
#include <cstdint>

#include "lib/llist.h"

namespace velmora {

// One tick is 10 ms; written only by the tick interrupt, so every use reads it afresh.
extern volatile uint32_t jiffies;

struct velmora_timer_list {
  llist_head entry;
  uint32_t expires;  // tick value after which the timer is due (signed comparison)
  unsigned active : 1;
  unsigned handled : 1;
  unsigned in_list : 1;
  void (*cb)(void*);
  void* data;
};

void velmora_timer_schedule(velmora_timer_list* timer, int milliseconds);
void velmora_timer_add(velmora_timer_list* timer);
void velmora_timer_del(velmora_timer_list* timer);
int velmora_timers_update();
void timer_init();

}  // namespace velmora
