// comm/msgb.cpp
#include "comm/msgb.h"

namespace velmora {

msgb* msgb_alloc(uint16_t, const char*) { return nullptr; }
void msgb_free(msgb*) {}

}  // namespace velmora
