// tests/system/paths.h: where the system tests find their images, the programs they start and
// the files of the source tree. The paths are the build's, known to tests/system/paths.cpp
// only, so that no other test object depends on where the tree was checked out.
#pragma once
#include <string>

namespace velmora::emu::test {

// The firmware image of this build.
std::string firmware_image();
// One of the small assembly images of tests/system/images.
std::string test_image(const std::string& name);
// The velmora-emu program of this build, and its velmora-tiffs.
std::string emu_program();
std::string tiffs_program();
// Where the tests of this build keep what they may reuse from one run to the next.
std::string test_cache_dir();
// A file of the source tree, from its path relative to the tree.
std::string source_path(const std::string& relative);

}  // namespace velmora::emu::test
