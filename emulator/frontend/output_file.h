// emulator/frontend/output_file.h: writing a file at a path the user named (a picture) without
// putting at risk what is there: the bytes go into a new file beside it, which replaces it by
// a rename only once every byte is written. A link is followed (the file it names is
// replaced, the link stays); anything but a regular file at the path (a device, a FIFO, a
// directory) is refused and left alone; on a failure only the new file is removed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::emu {

// Throws std::runtime_error "PATH: cannot write: WHY".
void write_output_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace velmora::emu
