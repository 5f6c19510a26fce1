// comm/msgb.h: message buffers from a fixed pool of 32 slots.
#pragma once
#include <cstdint>

#include "lib/llist.h"

namespace velmora {

struct gsm_bts_trx;
struct gsm_lchan;

struct msgb {
  llist_head list;
  union {
    void* dst;
    gsm_bts_trx* trx;
  };
  gsm_lchan* lchan;
  unsigned char* l1h;
  unsigned char* l2h;
  unsigned char* l3h;
  unsigned char* l4h;
  uint32_t cb[5];
  uint16_t data_len;
  uint16_t len;
  unsigned char* head;
  unsigned char* tail;
  unsigned char* data;
  unsigned char _data[0];
};

msgb* msgb_alloc(uint16_t size, const char* name);
void msgb_free(msgb* msg);

}  // namespace velmora
