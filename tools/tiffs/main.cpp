// velmora-tiffs: writes a flash file system area file for the virtual board (velmora-emu
// --tiffs FILE), and lists what an area file holds.
//
//   velmora-tiffs build -o area.bin                       the board's default area
//   velmora-tiffs build -o a.bin --file /notes=hello --file /etc/x=1
//   velmora-tiffs build -o a.bin --root missing           (or valid, no-slash, outside)
//   velmora-tiffs build -o a.bin --erased
//   velmora-tiffs list area.bin
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/core/input_file.h"
#include "emulator/frontend/command_line.h"
#include "tools/tiffs/tiffs_image.h"

using namespace velmora::tiffs_image;
using velmora::emu::parse_command_line;
using velmora::emu::usage_error;

namespace {

// Turns a command line into either a new area file or a printed listing, and leaves the byte
// format to tiffs_image. main binds the options to local variables and an AreaOptions, parses,
// then hands them to build or list, whose return value becomes the exit status. build completes
// the area in memory before it opens the output, and list loads the file into memory before
// list_area searches it.
constexpr const char kProgram[] = "velmora-tiffs";

// Takes the options by value, so the root kind and files set here stay local to this call. Returns
// 0 once the file is written and 1 if writing fails.
int build(const std::string& out, bool erased, const std::string& root,
          const std::vector<std::string>& files, bool no_files, AreaOptions o) {
  if (root == "valid")
    o.root = RootKind::Valid;
  else if (root == "missing")
    o.root = RootKind::Missing;
  else if (root == "no-slash")
    o.root = RootKind::NameNotSlash;
  else if (root == "outside")
    o.root = RootKind::DataOutside;
  else
    usage_error(kProgram, "--root: one of valid, missing, no-slash, outside; not '" + root + "'");
  // Either option drops the default files. Files given with --file are then added to the empty
  // list, so they replace the defaults instead of joining them.
  if (no_files || !files.empty()) o.files.clear();
  for (const std::string& f : files) {
    // Splits at the first '=', so the text may hold more of them: "/x=a=b" gives path "/x" and
    // contents "a=b". The path itself cannot contain '='.
    size_t eq = f.find('=');
    if (eq == std::string::npos) usage_error(kProgram, "--file: give PATH=TEXT, not '" + f + "'");
    o.files.push_back({f.substr(0, eq), f.substr(eq + 1)});
  }
  std::vector<uint8_t> area;
  try {
    // valid_area reports options that do not fit by throwing, and the catch below turns that into
    // a usage error. An erased area ignores o altogether.
    area = erased ? erased_area() : valid_area(o);
  } catch (const std::exception& e) {
    usage_error(kProgram, e.what());
  }
  // Opening truncates an existing file, so this comes after the area has been built.
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(area.data()), std::streamsize(area.size()));
  // Closing flushes the buffered bytes. The stream is tested only afterwards, so that a failure in
  // that last flush is seen too.
  file.close();
  if (!file) {
    std::fprintf(stderr, "%s: %s: cannot write\n", kProgram, out.c_str());
    return 1;
  }
  return 0;
}

// Returns 2 when the file cannot be read, 1 when the index block or root is not found or the walk
// met a problem, and 0 otherwise.
int list(const std::string& path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = velmora::emu::read_input_file(path, kAreaSize, "the board's flash file system area");
  } catch (const velmora::emu::InputFileError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 2;
  }
  // A different size is only noted and does not change the exit status; the listing goes on with
  // the sectors that are there.
  if (bytes.size() != kAreaSize)
    std::printf("note: %zu bytes, not the board's %zu (6 sectors of 0x2000)\n", bytes.size(),
                kAreaSize);
  Listing l = list_area(bytes);
  if (!l.index_sector) {
    std::printf("no active index block\n");
    return 1;
  }
  // Prints the sector's address on the board: sector 1 gives 0x1F0000 + 0x2000 = 0x1f2000.
  std::printf("active index block: sector %u (0x%x)\n", *l.index_sector,
              unsigned(kAreaBase + *l.index_sector * kSectorSize));
  if (!l.root_inode) {
    std::printf("no root directory\n");
    return 1;
  }
  std::printf("root directory: record #%x\n", *l.root_inode);
  for (const Entry& e : l.entries) {
    // The root's path is already "/", so it is replaced by an empty string before the slash is
    // added; "/etc" prints as "/etc/".
    if (e.directory)
      std::printf("  #%-4x %s/\n", e.inode, e.path == "/" ? "" : e.path.c_str());
    else
      std::printf("  #%-4x %s (%zu bytes)\n", e.inode, e.path.c_str(), e.size);
  }
  for (const std::string& p : l.problems) std::printf("problem: %s\n", p.c_str());
  return l.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes and lists flash file system areas for the virtual board.", kProgram};
  app.require_subcommand(1);

  CLI::App* b = app.add_subcommand("build", "write an area file (6 sectors of 0x2000 bytes)");
  std::string out, root = "valid";
  bool erased = false, no_files = false;
  std::vector<std::string> files;
  AreaOptions o;
  // Plain variables stand in for the two std::optional fields until parsing is done, since 0 is a
  // valid value for both and cannot mean "not given".
  unsigned second = 0;
  uint32_t root_dataptr = 0;
  b->add_option("-o,--output", out, "the file to write")->required()->type_name("FILE");
  b->add_flag("--erased", erased, "every byte 0xFF: no file system");
  b->add_option("--root", root, "the root record: valid, missing, no-slash, outside")
      ->type_name("KIND");
  b->add_option("--root-dataptr", root_dataptr, "the root record's data pointer (16-byte units)")
      ->type_name("N");
  b->add_option("--root-inode", o.root_inode, "the root's record number")->type_name("N");
  b->add_option("--index-sector", o.index_sector, "the active index block's sector")
      ->type_name("N");
  b->add_option("--data-sector", o.data_sector, "the data block's sector")->type_name("N");
  b->add_option("--second-index", second, "another active index block in this sector")
      ->type_name("N");
  b->add_option("--file", files, "a file PATH=TEXT (instead of the default files)")
      ->type_name("PATH=TEXT");
  b->add_flag("--no-files", no_files, "only the root directory");

  CLI::App* l = app.add_subcommand("list", "show the active index block, the root and the tree");
  std::string in;
  l->add_option("file", in, "the area file")->required()->type_name("FILE");

  std::vector<std::string> extra = parse_command_line(app, argc, argv);
  if (!extra.empty()) usage_error(kProgram, "unexpected '" + extra.front() + "'");
  if (b->parsed()) {
    // Asks whether the option appeared, not what its value is, so "--second-index 0" does select
    // sector 0.
    if (b->count("--second-index")) o.second_index_sector = second;
    if (b->count("--root-dataptr")) o.root_dataptr = root_dataptr;
    return build(out, erased, root, files, no_files, o);
  }
  // Exactly one subcommand is required, so if build was not parsed, list was.
  return list(in);
}
