// comm/sercomm_drain.h: sending what the multiplexer holds by polling its UART, for the last
// moments before the phone switches itself off, when interrupts are masked for good and the
// UART's transmit interrupt can no longer run.
#pragma once

namespace velmora {

// Sends the console text not yet framed and every queued frame, then waits for the UART to
// put its last byte on the line. Waits at most max_ms milliseconds in all for a UART that does
// not take bytes or does not finish, so a stuck UART cannot keep the phone on. Call with
// interrupts masked.
void sercomm_drain(unsigned max_ms);

}  // namespace velmora
