// lib/ctors.h: the constructor table runner called by the start-up code.
#pragma once

namespace velmora {

using func_ptr = void (*)();

}  // namespace velmora

// Runs the constructors between _ctors_start and ctors_end: the first word is skipped, a zero
// word or the end of the table stops it.
extern "C" void do_global_ctors(const velmora::func_ptr* _ctors_start,
                                const velmora::func_ptr* ctors_end);
