// emulator/core/input_file.h: reading a file the user named (an image, a flash file system
// area, a script) without trusting the path to lead to one. A regular file's size is checked
// before anything is read; a device or a pipe is read up to one byte past the limit; a
// directory is named as one; a FIFO with no writer gets a note on stderr, then is waited for.
// Nothing beyond the limit is ever held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::emu {

struct InputFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// More than the limit: the file's size when it is known (a regular file), else none.
struct InputFileTooLarge : InputFileError {
  InputFileTooLarge(const std::string& message, std::optional<uint64_t> size)
      : InputFileError(message), size(size) {}
  std::optional<uint64_t> size;
};

// The file's bytes, at most `limit` of them. `what` names what they must fit, for the message
// that refuses more ("area.bin: 65536 bytes, larger than a flash file system area (49152
// bytes)"). Throws InputFileError naming the path (InputFileTooLarge for more than the limit).
std::vector<uint8_t> read_input_file(const std::string& path, size_t limit,
                                     const std::string& what);

}  // namespace velmora::emu
