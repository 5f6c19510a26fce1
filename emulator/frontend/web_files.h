// emulator/frontend/web_files.h: the page's files (emulator/frontend/web/), built into the
// program at build time, so that it needs no install path and serves nothing else.
#pragma once
#include <span>
#include <string_view>

namespace velmora::emu {

struct WebFile {
  std::string_view name;  // "index.html", "phone.js", ...
  std::string_view content_type;
  std::string_view content;
};
std::span<const WebFile> web_files();

}  // namespace velmora::emu
