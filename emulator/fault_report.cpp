// emulator/fault_report.cpp
#include "emulator/fault_report.h"

#include <algorithm>
#include <cstdio>

#include "emulator/engine.h"

namespace velmora::emu {

// Turns a stopped run into readable text and looks for the instruction behind a memory access.
// find_access_pc() decodes a block's ARM words again and compares the addresses they would reach
// with the one reported. fault_message() words a StopReport by its kind, and StopReport::text()
// adds the recent blocks, oldest first.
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
  // pos_ keeps counting past the ring's size. With 4 slots and pos_ at 6, n is 4 and i runs from 2
  // to 5, reading slots 2, 3, 0, 1.
  uint64_t n = std::min<uint64_t>(pos_, ring_.size());
  for (uint64_t i = pos_ - n; i < pos_; i++) out.push_back(ring_[i % ring_.size()]);
  return out;
}

// Each candidate is worked out from the register values that reg gives; the block is not replayed.
// A word that cannot be read ends the search with nullopt, even after a same-word match.
std::optional<uint32_t> find_access_pc(const WordReader& word, const RegReader& reg, uint32_t block,
                                       uint32_t size, uint32_t addr) {
  std::optional<uint32_t> same_word;
  for (uint32_t pc = block; pc < block + size; pc += 4) {
    uint32_t w = 0;
    if (!word(pc, &w)) return std::nullopt;
    // In ARM state r15 reads as the instruction's own address plus 8.
    auto r = [&](unsigned n) { return n == 15 ? pc + 8 : reg(n); };
    unsigned rn = (w >> 16) & 0xF;
    bool up = w & (1u << 23), pre = w & (1u << 24);
    std::optional<uint32_t> ea;
    if ((w & 0x0C000000) == 0x04000000) {  // LDR/STR/LDRB/STRB
      uint32_t off;
      if (w & (1u << 25)) {
        unsigned shift = (w >> 7) & 0x1F, type = (w >> 5) & 3;
        uint32_t rm = r(w & 0xF);
        // A logical right shift encoded with amount 0 means 32, which leaves 0.
        off = type == 0 ? rm << shift : type == 1 ? (shift ? rm >> shift : 0) : rm;
      } else {
        off = w & 0xFFF;
      }
      uint32_t base = r(rn);
      // A post-indexed access uses the base itself; the offset only changes the register
      // afterwards.
      ea = pre ? (up ? base + off : base - off) : base;
    } else if ((w & 0x0E000090) == 0x00000090 && (w & 0x60)) {  // LDRH/STRH/LDRSB/LDRSH
      // The immediate is split over bits 11-8 and 3-0: nibbles 1 and 4 make 0x14.
      uint32_t off = (w & (1u << 22)) ? (((w >> 4) & 0xF0) | (w & 0xF)) : r(w & 0xF);
      uint32_t base = r(rn);
      ea = pre ? (up ? base + off : base - off) : base;
    } else if ((w & 0x0E000000) == 0x08000000) {  // LDM/STM
      uint32_t base = r(rn);
      unsigned count = __builtin_popcount(w & 0xFFFF);
      // Three registers upwards from 0x1000 give lo 0x1000 and hi 0x100C. hi counts as a hit
      // because the increment-before and decrement-after forms do access that word.
      uint32_t lo = up ? base : base - 4 * count, hi = up ? base + 4 * count : base;
      if (addr >= lo - 4 && addr <= hi) return pc;
      continue;
    } else if ((w & 0x0FB00FF0) == 0x01000090) {  // SWP
      ea = r(rn);
    }
    if (ea && *ea == addr) return pc;
    if (ea && (*ea & ~3u) == (addr & ~3u) && !same_word) same_word = pc;
  }
  // No instruction hits the address exactly: the first one that reaches its word.
  return same_word;
}

std::string fault_message(const StopReport& r, const std::string& what) {
  char buf[320];
  // For these kinds the address is the pc itself and the value is the instruction word, so there
  // is no data access to describe.
  if (r.kind == StopKind::UndefinedInstruction || r.kind == StopKind::FetchUnmapped) {
    std::snprintf(buf, sizeof buf, "%s at pc 0x%08x (word 0x%08x), %s mode, at cycle %llu",
                  what.c_str(), r.address, r.value, mode_name(r.cpsr),
                  static_cast<unsigned long long>(r.time));
    return buf;
  }
  // The temporary string from hex32() lives until the end of this full expression, so its c_str()
  // is valid throughout the call.
  std::snprintf(buf, sizeof buf,
                "%s: address 0x%08x, %u-bit %s%s, pc 0x%08x%s, %s mode, at cycle %llu (%.6f s)",
                r.kind == StopKind::BusError        ? "bus error"
                : r.kind == StopKind::FirmwareError ? "firmware error"
                                                    : "stopped",
                r.address, r.size * 8,
                r.write ? "write" : "read", r.write ? (" of " + hex32(r.value)).c_str() : "", r.pc,
                r.pc_exact ? "" : " (start of its block)", mode_name(r.cpsr),
                static_cast<unsigned long long>(r.time), to_seconds(r.time));
  return what + " - " + buf;
}

}  // namespace velmora::emu
