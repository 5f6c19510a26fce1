// lib/ctors.cpp
#include "lib/ctors.h"

#include "hw/ramcode.h"

// ARM code: the start-up code calls it with an ARM branch, and an interworking veneer for it
// would land in the zero fill that follows the start-up code.
extern "C" VELMORA_ARM_CODE void do_global_ctors(const velmora::func_ptr* _ctors_start,
                                                 const velmora::func_ptr* ctors_end) {
  const velmora::func_ptr* p = _ctors_start;
  for (;;) {
    ++p;
    velmora::func_ptr f = *p;  // the word at ctors_end is read but never called
    if (p == ctors_end || f == nullptr) return;
    f();
  }
}
