// tools/fontgen/main.cpp: velmora-fontgen NAME [SOURCE] writes fb/NAME.cpp to standard output.
//
//   build/host/tools/velmora-fontgen helvR08 > fb/helvR08.cpp
//
// SOURCE defaults to the installed file. For a package that is not installed, unpack it
// (apt-get download PACKAGE; dpkg-deb -x PACKAGE_*.deb DIR) and pass the file inside DIR; the
// test fontgen_tests checks such a tree with VELMORA_FONT_ROOT=DIR.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/fontgen/font_tables.h"

using namespace velmora::fontgen;

int main(int argc, char** argv) {
  const FontSpec* spec = argc >= 2 ? find_font_spec(argv[1]) : nullptr;
  if (!spec || argc > 3) {
    std::fprintf(stderr, "usage: velmora-fontgen NAME [SOURCE] > fb/NAME.cpp\nfonts:");
    for (const auto& s : font_specs()) {
      std::fprintf(stderr, "\n  %-8s %s (Debian package %s)", s.name.c_str(), s.source.c_str(),
                   s.package.c_str());
    }
    std::fprintf(stderr, "\n");
    return 2;
  }
  const std::string path = argc == 3 ? argv[2] : spec->source;
  try {
    const std::string src = font_source(*spec, load_font(*spec, path));
    std::fwrite(src.data(), 1, src.size(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-fontgen: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  return 0;
}
