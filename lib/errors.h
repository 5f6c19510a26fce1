// lib/errors.h: what a call returns when it cannot do what was asked; success is 0. Calls that
// can be refused return the classic error numbers, negated; the bus and UART drivers, the
// console ring and the flash file system probe return the plain failure.
#pragma once

namespace velmora {

constexpr int ERR_INVALID = -22;    // an argument out of range
constexpr int ERR_BUSY = -16;       // what was asked for is taken already
constexpr int ERR_NO_MEMORY = -12;  // no buffer to be had
constexpr int ERR_FAILED = -1;      // refused, nothing there, or not done as asked

}  // namespace velmora
