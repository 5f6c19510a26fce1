// A run stopped anywhere (inside a block, by a breakpoint, a step or a run to an instruction)
// goes on exactly as a run that never stopped: the same bytes at the same cycles and the same
// board. The events and interrupts that fall due inside a block wait for its end, as they do
// when the engine runs the block whole.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "tests/system/boot_support.h"

namespace velmora::emu::test {
namespace {

// What a run leaves that a stop could change: the bytes the phone sent with their cycles, every
// register access of every device with its cycle (an interrupt entered a few instructions early
// moves its handler's), the counters that are comparable across runs, and every section of the
// board but the machine's notes of its own work (the blocks it ran).
using AccessTrace = std::vector<std::tuple<Cycles, uint32_t, bool, uint32_t>>;
struct Outcome {
  std::vector<std::pair<Cycles, uint8_t>> modem, irda;
  std::map<std::string, AccessTrace> accesses;
  Cycles cycles = 0;
  uint64_t instructions = 0, irqs = 0, fiqs = 0;
  std::vector<StateSection> sections;
};

Outcome outcome_of(Board& board) {
  Outcome o;
  for (const auto& b : board.modem().received()) o.modem.emplace_back(b.time, b.byte);
  for (const auto& b : board.irda().received()) o.irda.emplace_back(b.time, b.byte);
  for (const std::string& name : board.machine().bus().device_names())
    for (const Access& a : board.access_log(name))
      o.accesses[name].emplace_back(a.time, a.address, a.write, a.value);
  const Counters& c = board.machine().counters();
  o.cycles = c.cycles;
  o.instructions = c.instructions;
  o.irqs = c.irqs;
  o.fiqs = c.fiqs;
  o.sections = board.snapshot().sections;
  std::erase_if(o.sections, [](const StateSection& s) { return s.name == "machine"; });
  return o;
}

void expect_same(const Outcome& free, const Outcome& stopped) {
  EXPECT_EQ(free.cycles, stopped.cycles);
  EXPECT_EQ(free.instructions, stopped.instructions);
  EXPECT_EQ(free.irqs, stopped.irqs);
  EXPECT_EQ(free.fiqs, stopped.fiqs);
  EXPECT_TRUE(free.modem == stopped.modem) << "the modem UART's bytes or their cycles differ";
  EXPECT_TRUE(free.irda == stopped.irda) << "the IrDA UART's bytes or their cycles differ";
  for (const auto& [name, trace] : free.accesses)
    EXPECT_TRUE(stopped.accesses.count(name) && stopped.accesses.at(name) == trace)
        << "the accesses to " << name << " or their cycles differ";
  ASSERT_EQ(free.sections.size(), stopped.sections.size());
  for (size_t i = 0; i < free.sections.size(); i++)
    EXPECT_TRUE(free.sections[i] == stopped.sections[i]) << free.sections[i].name << " differs";
}

// How a run is stopped on its way, at points drawn from a seeded generator.
enum class Stops { RunsToInstructions, Steps, Breakpoints };

struct Scenario {
  const char* name;
  std::string image;
  bool booted;                        // from the booted phone, with traffic on the wire
  std::vector<const char*> break_at;  // symbols, and a few bytes into each
  Cycles span;
};

// The same span of the same board, run in one go or stopped again and again on the way.
void run_scenario(const Scenario& sc, Stops how, Outcome& out) {
  Board board(sc.image);
  if (sc.booted) {
    ASSERT_TRUE(boot_from_snapshot(board));
  }
  for (const std::string& name : board.machine().bus().device_names()) board.record(name);
  if (sc.booted) {
    // Frames on the console and echo channels and a key, at fixed cycles, so that both runs
    // get them alike whatever stops them.
    for (int i = 0; i < 6; i++) {
      board.modem().send_at(board.now() + 10_ms + i * 37_ms, encode_frame(10, "stop here"));
      board.modem().send_at(board.now() + 20_ms + i * 41_ms,
                            encode_frame(128, std::string(40, char('a' + i))));
    }
    board.press_key_at(board.now() + 30_ms, PhoneKey::KEY_5);
    board.release_key_at(board.now() + 130_ms, PhoneKey::KEY_5);
  }
  Machine& m = board.machine();
  const Cycles end = board.now() + sc.span;
  std::mt19937_64 random(0x5EED + int(how));
  switch (how) {
    case Stops::RunsToInstructions: {
      // Targets spread over the span: most fall inside a block.
      const uint64_t start = m.counters().instructions;
      for (int i = 1; i <= 40; i++) {
        uint64_t target = start + i * 2000 + random() % 1500;
        ASSERT_NE(m.run_to_instruction(target, end - board.now()), RunResult::Stopped);
        if (board.now() >= end) break;
      }
      break;
    }
    case Stops::Steps:
      while (board.now() < end - sc.span / 10) {
        m.run_for(random() % (sc.span / 20));
        for (int n = int(random() % 30); n > 0 && !board.stopped(); n--) m.step();
      }
      break;
    case Stops::Breakpoints:
      for (const char* sym : sc.break_at) {
        for (uint32_t into : {0u, 2u, 4u, 8u, 12u, 100u}) {
          uint32_t at = (m.symbol(sym) & ~1u) + into;
          m.add_breakpoint(at);
          for (int hits = 0; hits < 3 && board.now() < end; hits++)
            m.run_for(std::min<Cycles>(end - board.now(), sc.span / 8));
          m.remove_breakpoint(at);
        }
      }
      break;
  }
  ASSERT_FALSE(board.stopped()) << board.stop_report().text();
  if (board.now() < end) m.run_for(end - board.now());
  out = outcome_of(board);
}

TEST(StopAnywhere, ARunStoppedAnywhereGoesOnAsOneThatNeverStopped) {
  const Scenario scenarios[] = {
      {"the phone with traffic",
       firmware_image(),
       true,
       {"velmora::sercomm_drv_rx_char(unsigned char)",
        "velmora::uart_irq_handler_sercomm(velmora::irq_nr)", "velmora_irq_entry",
        "velmora::velmora_timers_update()"},
       300_ms},
      // A straight Thumb run longer than one block, interrupted every 1,280 cycles: the rest of
      // a block after a stop is translated into a longer block than the one it was part of.
      // (The breakpoints go into the shorter run after it: a breakpoint's hook call in a block
      // the engine ended where its buffer was full would end that block sooner.)
      {"long blocks", test_image("long_block"), false, {"mid_run"}, 40_ms},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    Outcome free;
    {
      Scenario plain = sc;
      plain.break_at.clear();  // no stop: the span in one go
      ASSERT_NO_FATAL_FAILURE(run_scenario(plain, Stops::Breakpoints, free));
    }
    for (Stops how : {Stops::RunsToInstructions, Stops::Steps, Stops::Breakpoints}) {
      SCOPED_TRACE(int(how));
      Outcome stopped;
      ASSERT_NO_FATAL_FAILURE(run_scenario(sc, how, stopped));
      expect_same(free, stopped);
    }
  }
}

}  // namespace
}  // namespace velmora::emu::test
