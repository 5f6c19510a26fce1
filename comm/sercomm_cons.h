// comm/sercomm_cons.h: console text as frames on the multiplexer's console channel (10).
//
// Text gathers in a 256-byte console buffer that goes out as one frame when it is full, or when
// a newline is added while fewer than SERCOMM_CONS_NEWLINE_DEPTH console frames wait. Before
// the multiplexer is initialised, text goes out unframed on its UART.
#pragma once

namespace velmora {

// A newline sends the console buffer only while fewer console frames than this wait; beyond
// it text gathers into full buffers, so a burst costs few buffers.
constexpr unsigned SERCOMM_CONS_NEWLINE_DEPTH = 4;

// At most this many console frames wait on the line (plus the one being sent and the buffer
// being filled); text beyond is dropped and counted, and once the backlog is below
// SERCOMM_CONS_NEWLINE_DEPTH again the console says "console: N bytes dropped".
// 16 full frames are 4 KiB, about 360 ms of line time at 115200 baud: the boot text (some
// 25 lines, first four as short frames, then gathered into full ones: under 10 frames even if
// the line did not move at all) fits with room to spare. At most 18 buffers for the console
// leave 32 - 18 - SERCOMM_RX_KEEP_FREE = 10 to the receiver and the echo channel. The console
// never takes the last free slot either (it drops instead), so no traffic stops the phone.
constexpr unsigned SERCOMM_CONS_MAX_QUEUED = 16;

// Returns strlen(s) - 1 (so -1 for the empty string), or -12 if no console buffer could be had
// (the text is then dropped and counted). Callable from the main loop and from handlers.
int sercomm_puts(const char* s);
// Prints the low 8 bits of c; returns c, or the negative result of sercomm_puts.
int sercomm_putchar(int c);

// Called by the multiplexer, with interrupts masked, each time it has sent a console frame:
// sends a console buffer held back by the backlog, and the drop report.
void sercomm_cons_frame_sent();

// Hands the console buffer to the multiplexer whatever it holds and whatever waits already
// (for the polled drain before switching off); 1 if there was text to send, else 0.
int sercomm_cons_push();

#if defined(VELMORA_HOST)
// Host tests only: no console buffer (it goes back to the pool) and nothing counted as dropped.
void sercomm_cons_reset();
// Host tests only: bytes dropped and not yet reported.
unsigned sercomm_cons_dropped();
#endif

}  // namespace velmora
