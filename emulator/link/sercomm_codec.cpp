// emulator/link/sercomm_codec.cpp
#include "emulator/link/sercomm_codec.h"

namespace velmora::emu {
namespace {

// Builds frames for the serial line and takes them apart again. encode_frame sets a flag at each
// end and sends the bytes between through put, which turns a payload byte 0x7E into 0x7D 0x5E.
// FrameDecoder::feed reverses this one byte at a time, keeping the partial frame and a pending
// escape between calls.
void put(std::vector<uint8_t>& out, uint8_t b, bool escape) {
  if (escape && (b == 0x00 || b == kFrameEscape || b == kFrameFlag)) {
    out.push_back(kFrameEscape);
    out.push_back(b ^ 0x20);
  } else {
    out.push_back(b);
  }
}

}  // namespace

std::vector<uint8_t> encode_frame(uint8_t dlci, const std::vector<uint8_t>& payload,
                                  HeaderEscaping esc, uint8_t control) {
  std::vector<uint8_t> out{kFrameFlag};
  bool header = esc == HeaderEscaping::Everything;
  put(out, dlci, header);
  put(out, control, header);
  for (uint8_t b : payload) put(out, b, true);
  out.push_back(kFrameFlag);
  return out;
}

std::vector<uint8_t> encode_frame(uint8_t dlci, std::string_view payload, HeaderEscaping esc) {
  return encode_frame(dlci, std::vector<uint8_t>(payload.begin(), payload.end()), esc);
}

void FrameDecoder::feed(uint8_t byte, Cycles time) {
  if (byte == kFrameFlag) {
    if (in_frame_ && !buf_.empty()) {
      Frame f;
      f.time = time;
      f.dlci = buf_[0];
      f.control = buf_.size() > 1 ? buf_[1] : 0;
      if (buf_.size() > 2) f.payload.assign(buf_.begin() + 2, buf_.end());
      // The callback runs before the move below, which would leave it an empty payload.
      if (cb_) cb_(f);
      if (keep_) frames_.push_back(std::move(f));
      // With a limit of 100, the 201st frame removes the oldest 101, so the shifting is paid for
      // once in 101 frames.
      if (limit_ && frames_.size() > 2 * limit_)
        frames_.erase(frames_.begin(), frames_.begin() + long(frames_.size() - limit_));
    }
    in_frame_ = true;  // a closing flag may open the next frame as well
    buf_.clear();
    escape_ = false;
    return;
  }
  if (!in_frame_) {
    stray_++;
    return;
  }
  if (escape_) {
    buf_.push_back(byte ^ 0x20);
    escape_ = false;
  } else if (byte == kFrameEscape) {
    escape_ = true;
  } else {
    buf_.push_back(byte);
  }
}

}  // namespace velmora::emu
