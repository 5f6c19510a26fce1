// emulator/core/elf_image.cpp: the file is read through libelf.
#include "emulator/core/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "emulator/core/input_file.h"

namespace velmora::emu {
namespace {

std::string demangle(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return name;
  std::string out(d);
  std::free(d);
  return out;
}

// The file's bytes and libelf's handle on them, let go of together.
struct ElfFile {
  std::vector<uint8_t> bytes;
  Elf* elf = nullptr;
  ~ElfFile() {
    if (elf) elf_end(elf);
  }
};

// An image with its symbols and line tables is some hundreds of KiB; anything past this is
// no image for the board (and is never read into memory).
constexpr size_t kMaxElfFile = 64u << 20;

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  try {
    return parse(read_input_file(path, kMaxElfFile, "any image for this board"), path);
  } catch (const InputFileError& e) {
    throw ElfError(e.what());
  }
}

ElfImage ElfImage::parse(std::vector<uint8_t> bytes, const std::string& path) {
  auto fail = [&](const std::string& why) { return ElfError(path + ": " + why); };
  // libelf's own words for a file whose tables point past its end.
  auto truncated = [&] { return fail(std::string("truncated ELF file (") + elf_errmsg(-1) + ")"); };

  elf_version(EV_CURRENT);
  ElfFile f;
  f.bytes = std::move(bytes);
  f.elf = elf_memory(reinterpret_cast<char*>(f.bytes.data()), f.bytes.size());
  if (!f.elf || elf_kind(f.elf) != ELF_K_ELF) {
    bool elf = f.bytes.size() >= SELFMAG && !std::memcmp(f.bytes.data(), ELFMAG, SELFMAG);
    throw fail(elf ? "truncated ELF file" : "not an ELF file");
  }
  size_t file_size = 0;
  elf_rawfile(f.elf, &file_size);
  const char* ident = elf_getident(f.elf, nullptr);

  // The machine is what tells a wrong file apart: name it before anything else.
  GElf_Ehdr eh;
  if (!gelf_getehdr(f.elf, &eh)) throw truncated();
  if (eh.e_machine != EM_ARM)
    throw fail("not an ARM executable (machine " + std::to_string(eh.e_machine) + ")");
  if (ident[EI_CLASS] != ELFCLASS32 || ident[EI_DATA] != ELFDATA2LSB)
    throw fail("not a 32-bit little-endian ELF file");

  ElfImage img;
  img.path_ = path;
  img.entry_ = uint32_t(eh.e_entry);

  size_t phnum = 0;
  if (elf_getphdrnum(f.elf, &phnum) != 0) throw truncated();
  // The tables are copied out (gelf_get*): in the file's bytes they need not be aligned.
  std::vector<GElf_Phdr> ph(phnum);
  for (size_t i = 0; i < phnum; i++)
    if (!gelf_getphdr(f.elf, int(i), &ph[i])) throw truncated();
  for (size_t i = 0; i < phnum; i++) {
    if (ph[i].p_type != PT_LOAD) continue;
    if (uint64_t(ph[i].p_offset) + ph[i].p_filesz > file_size)
      throw fail("truncated ELF file (segment " + std::to_string(i) + " ends past the file)");
    Elf_Data* data = elf_getdata_rawchunk(f.elf, ph[i].p_offset, ph[i].p_filesz, ELF_T_BYTE);
    if (ph[i].p_filesz && !data) throw truncated();
    const uint8_t* bytes = data ? static_cast<const uint8_t*>(data->d_buf) : nullptr;
    img.segments_.push_back(
        {uint32_t(ph[i].p_paddr), uint32_t(ph[i].p_vaddr), uint32_t(ph[i].p_memsz),
         std::vector<uint8_t>(bytes, bytes ? bytes + ph[i].p_filesz : nullptr)});
  }

  size_t shstrndx = 0;
  if (elf_getshdrstrndx(f.elf, &shstrndx) != 0) throw truncated();
  // libelf takes a section header table past the end of the file for none at all.
  if (eh.e_shoff + uint64_t(eh.e_shnum) * eh.e_shentsize > file_size)
    throw fail("truncated ELF file (the section headers end past the file)");
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(f.elf, scn));) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) throw truncated();
    const GElf_Shdr* sh = &shdr;
    if (sh->sh_type != SHT_NOBITS && uint64_t(sh->sh_offset) + sh->sh_size > file_size)
      throw fail("truncated ELF file (section " + std::to_string(elf_ndxscn(scn)) +
                 " ends past the file)");
    const char* name = elf_strptr(f.elf, shstrndx, sh->sh_name);
    img.sections_.push_back({name ? name : "", uint32_t(sh->sh_addr), uint32_t(sh->sh_size),
                             uint32_t(sh->sh_type), uint32_t(sh->sh_offset)});
    if (sh->sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) throw truncated();
    for (size_t k = 1; k < data->d_size / sizeof(Elf32_Sym); k++) {
      GElf_Sym sym;
      if (!gelf_getsym(data, int(k), &sym)) throw truncated();
      const char* sname = elf_strptr(f.elf, sh->sh_link, sym.st_name);
      if (!sname) throw fail("symbol table without a string table");
      if (!*sname) continue;
      img.symbols_.push_back({sname, demangle(sname), uint32_t(sym.st_value), uint32_t(sym.st_size),
                              uint8_t(GELF_ST_TYPE(sym.st_info))});
    }
  }
  return img;
}

std::optional<uint32_t> ElfImage::symbol(const std::string& name) const {
  for (const auto& s : symbols_)
    if (s.name == name || s.demangled == name) return s.value;
  return std::nullopt;
}

uint32_t ElfImage::require_symbol(const std::string& name) const {
  auto v = symbol(name);
  if (!v) throw ElfError(path_ + ": no symbol " + name);
  return *v;
}

const ElfSection* ElfImage::section(const std::string& name) const {
  for (const auto& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<uint8_t> ElfImage::flash_bytes(uint32_t addr, uint32_t size) const {
  std::vector<uint8_t> out(size, 0);
  for (const auto& seg : segments_) {
    for (uint32_t i = 0; i < seg.bytes.size(); i++) {
      uint64_t a = uint64_t(seg.paddr) + i;
      if (a >= addr && a < uint64_t(addr) + size) out[a - addr] = seg.bytes[i];
    }
  }
  return out;
}

}  // namespace velmora::emu
