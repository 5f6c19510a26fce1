// emulator/core/fault_report.cpp
#include "emulator/core/fault_report.h"

#include <algorithm>
#include <cstdio>

#include "emulator/core/engine.h"

namespace velmora::emu {

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

std::string StopReport::text() const {
  std::string s = message;
  if (!recent_blocks.empty()) {
    s += "\n  last blocks executed:";
    for (uint32_t a : recent_blocks) s += " " + hex32(a);
  }
  return s;
}

std::vector<uint32_t> RecentBlocks::oldest_first() const {
  std::vector<uint32_t> out;
  for (unsigned i = kShown; i > 0; i--) {
    uint32_t a = ring_[uint8_t(pos_ - i)];
    if (a != kNone) out.push_back(a);
  }
  return out;
}

namespace {

// The address range [lo, hi] a Thumb load or store touches, if the halfword is one.
std::optional<std::pair<uint32_t, uint32_t>> thumb_access(uint16_t h, uint32_t pc,
                                                          const RegReader& reg) {
  auto range = [](uint32_t a, uint32_t n) { return std::pair{a, a + n - 1}; };
  unsigned rb = (h >> 3) & 7, ro = (h >> 6) & 7, imm5 = (h >> 6) & 0x1F;
  if ((h & 0xF800) == 0x4800) return range(((pc + 4) & ~3u) + 4 * (h & 0xFF), 4);  // LDR pc
  if ((h & 0xF000) == 0x5000) {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
    static constexpr uint32_t kWidth[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    return range(reg(rb) + reg(ro), kWidth[(h >> 9) & 7]);
  }
  if ((h & 0xE000) == 0x6000) {  // immediate offset, word or byte
    bool byte = h & 0x1000;
    return range(reg(rb) + (byte ? imm5 : 4 * imm5), byte ? 1 : 4);
  }
  if ((h & 0xF000) == 0x8000) return range(reg(rb) + 2 * imm5, 2);        // halfword
  if ((h & 0xF000) == 0x9000) return range(reg(13) + 4 * (h & 0xFF), 4);  // SP-relative
  unsigned count = __builtin_popcount(h & 0xFF);
  if ((h & 0xF600) == 0xB400) {  // PUSH / POP, with LR or PC
    count += (h >> 8) & 1;
    uint32_t sp = reg(13);
    return (h & 0x0800) ? range(sp, 4 * count) : range(sp - 4 * count, 4 * count);
  }
  if ((h & 0xF000) == 0xC000) {  // LDMIA / STMIA: the base may have moved on already
    uint32_t base = reg((h >> 8) & 7);
    return range(base - 4 * count, 8 * count);
  }
  return std::nullopt;
}

std::optional<uint32_t> find_thumb_access_pc(const WordReader& word, const RegReader& reg,
                                             uint32_t block, uint32_t size, uint32_t addr) {
  std::optional<uint32_t> reaching;
  for (uint32_t pc = block; pc < block + size; pc += 2) {
    uint32_t w = 0;
    if (!word(pc & ~3u, &w)) return std::nullopt;
    uint16_t h = uint16_t(pc & 2 ? w >> 16 : w);
    auto r = thumb_access(h, pc, [&](unsigned n) { return n == 15 ? pc + 4 : reg(n); });
    if (r && r->first == addr) return pc;
    if (r && addr >= (r->first & ~3u) && addr <= r->second && !reaching) reaching = pc;
  }
  // No instruction starts at the address exactly: the first one that reaches it.
  return reaching;
}

}  // namespace

std::optional<uint32_t> find_access_pc(const WordReader& word, const RegReader& reg, uint32_t block,
                                       uint32_t size, bool thumb, uint32_t addr) {
  if (thumb) return find_thumb_access_pc(word, reg, block, size, addr);
  std::optional<uint32_t> same_word;
  for (uint32_t pc = block; pc < block + size; pc += 4) {
    uint32_t w = 0;
    if (!word(pc, &w)) return std::nullopt;
    auto r = [&](unsigned n) { return n == 15 ? pc + 8 : reg(n); };
    unsigned rn = (w >> 16) & 0xF;
    bool up = w & (1u << 23), pre = w & (1u << 24);
    std::optional<uint32_t> ea;
    uint32_t bytes = (w & (1u << 22)) ? 1 : 4;  // LDRB/STRB, SWPB; the halfwords are set below
    if ((w & 0x0C000000) == 0x04000000) {       // LDR/STR/LDRB/STRB
      uint32_t off;
      if (w & (1u << 25)) {
        unsigned shift = (w >> 7) & 0x1F, type = (w >> 5) & 3;
        uint32_t rm = r(w & 0xF);
        off = type == 0 ? rm << shift : type == 1 ? (shift ? rm >> shift : 0) : rm;
      } else {
        off = w & 0xFFF;
      }
      uint32_t base = r(rn);
      ea = pre ? (up ? base + off : base - off) : base;
    } else if ((w & 0x0E000090) == 0x00000090 && (w & 0x60)) {  // LDRH/STRH/LDRSB/LDRSH
      uint32_t off = (w & (1u << 22)) ? (((w >> 4) & 0xF0) | (w & 0xF)) : r(w & 0xF);
      uint32_t base = r(rn);
      ea = pre ? (up ? base + off : base - off) : base;
      bytes = 2;
    } else if ((w & 0x0E000000) == 0x08000000) {  // LDM/STM
      uint32_t base = r(rn);
      unsigned count = __builtin_popcount(w & 0xFFFF);
      uint32_t lo = up ? base : base - 4 * count, hi = up ? base + 4 * count : base;
      if (addr >= lo - 4 && addr <= hi) return pc;
      continue;
    } else if ((w & 0x0FB00FF0) == 0x01000090) {  // SWP
      ea = r(rn);
    }
    // The address itself, or a later byte of the same access (an unaligned store reaches the
    // bus as byte stores).
    if (ea && addr - *ea < bytes) return pc;
    if (ea && (*ea & ~3u) == (addr & ~3u) && !same_word) same_word = pc;
  }
  // No instruction hits the address exactly: the first one that reaches its word.
  return same_word;
}

std::string fault_message(const StopReport& r, const std::string& what) {
  char buf[320];
  if (r.kind == StopKind::UndefinedInstruction) {
    std::snprintf(buf, sizeof buf, "%s at pc 0x%08x (word 0x%08x), %s mode, at cycle %llu",
                  what.c_str(), r.address, r.value, mode_name(r.cpsr),
                  static_cast<unsigned long long>(r.time));
    return buf;
  }
  if (r.kind == StopKind::FetchUnmapped) {  // nothing was read, so there is no word to show
    std::snprintf(buf, sizeof buf, "%s at pc 0x%08x, %s mode, at cycle %llu", what.c_str(),
                  r.address, mode_name(r.cpsr), static_cast<unsigned long long>(r.time));
    return buf;
  }
  std::snprintf(buf, sizeof buf,
                "%s: address 0x%08x, %u-bit %s%s, pc 0x%08x%s, %s mode, at cycle %llu (%.6f s)",
                r.kind == StopKind::BusError        ? "bus error"
                : r.kind == StopKind::FirmwareError ? "firmware error"
                                                    : "stopped",
                r.address, r.size * 8, r.write ? "write" : "read",
                r.write ? (" of " + hex32(r.value)).c_str() : "", r.pc,
                r.pc_exact ? "" : " (start of its block)", mode_name(r.cpsr),
                static_cast<unsigned long long>(r.time), to_seconds(r.time));
  return what + " - " + buf;
}

}  // namespace velmora::emu
