// emulator/link/sercomm_codec.h: the framed multiplexer protocol on the modem UART, host side.
// A frame is flag 0x7E, address (channel), control 0x03, payload, flag 0x7E. The phone sends
// every byte between the flags that is 0x00, 0x7D or 0x7E as 0x7D, byte ^ 0x20; its receiver
// undoes the escaping in the payload only, so the host escapes only the payload.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/core/time.h"

namespace velmora::emu {

constexpr uint8_t kFrameFlag = 0x7E;
constexpr uint8_t kFrameEscape = 0x7D;
constexpr uint8_t kFrameControl = 0x03;
constexpr uint8_t kConsoleDlci = 10;
constexpr uint8_t kEchoDlci = 128;
// The largest payload the phone's receiver delivers; it drops a longer frame without a word.
constexpr size_t kMaxPayload = 255;

struct Frame {
  uint8_t dlci = 0;
  uint8_t control = 0;
  std::vector<uint8_t> payload;
  Cycles time = 0;  // when the closing flag left the phone
  std::string text() const { return std::string(payload.begin(), payload.end()); }
};

enum class HeaderEscaping { PayloadOnly, Everything };

// The wire bytes of one frame. PayloadOnly is what the phone's receiver expects from a host;
// Everything is how the phone itself sends.
std::vector<uint8_t> encode_frame(uint8_t dlci, const std::vector<uint8_t>& payload,
                                  HeaderEscaping esc = HeaderEscaping::PayloadOnly,
                                  uint8_t control = kFrameControl);
std::vector<uint8_t> encode_frame(uint8_t dlci, std::string_view payload,
                                  HeaderEscaping esc = HeaderEscaping::PayloadOnly);

// Decodes what the phone sends: unescapes everything between flags. Back-to-back flags
// (the closing flag of one frame, the opening flag of the next) make no empty frame, and a
// single flag between two frames closes one and opens the next.
class FrameDecoder {
 public:
  void feed(uint8_t byte, Cycles time = 0);
  const std::vector<Frame>& frames() const { return frames_; }
  void on_frame(std::function<void(const Frame&)> cb) { cb_ = std::move(cb); }
  // A long-running reader that takes every frame through on_frame need not keep them all;
  // keep_at_most(n) keeps the last n to 2n.
  void keep_frames(bool keep) { keep_ = keep; }
  void keep_at_most(size_t n) { limit_ = n; }
  // Bytes seen outside any frame (noise before the first flag, and the like).
  uint64_t stray_bytes() const { return stray_; }

  // Where the decoder is between two bytes (for saving a board): in a frame or not, after an
  // escape or not, the frame's bytes so far, the stray bytes counted.
  struct Progress {
    bool in_frame = false;
    bool escape = false;
    std::vector<uint8_t> partial;
    uint64_t stray = 0;
  };
  Progress progress() const { return {in_frame_, escape_, buf_, stray_}; }
  // Goes on from a saved point with the frames decoded until then.
  void resume(Progress p, std::vector<Frame> frames) {
    in_frame_ = p.in_frame;
    escape_ = p.escape;
    buf_ = std::move(p.partial);
    stray_ = p.stray;
    frames_ = std::move(frames);
  }

 private:
  bool in_frame_ = false;
  bool escape_ = false;
  std::vector<uint8_t> buf_;
  std::vector<Frame> frames_;
  std::function<void(const Frame&)> cb_;
  bool keep_ = true;
  size_t limit_ = 0;  // 0: every frame
  uint64_t stray_ = 0;
};

}  // namespace velmora::emu
