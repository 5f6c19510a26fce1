// Interrupt masking of the transport and console sections, seen through the processor status
// writes: each masks what it must (IRQ and FIQ, or IRQ only), never unmasks what it found
// masked, nests, and leaves the exact status byte it found.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/printf.h"
#include "tests/unit/transport_fixture.h"

namespace velmora {
namespace {

struct Section {
  const char* name;
  uint8_t first_bits;  // bits the first write adds
  uint8_t bits;        // bits held over the section
  std::function<void()> prepare;
  std::function<void()> run;
};

msgb* g_msg;

void prepare_message() {
  sercomm_init();
  g_msg = sercomm_alloc_msgb(8);
  *msgb_put(g_msg, 1) = 'a';
}

TEST(Masking, EverySectionMasksNestsAndRestoresTheByteItFound) {
  const Section sections[] = {
      {"_talloc_zero", 0xC0, 0xC0, [] {}, [] { msgb_alloc(10, "t"); }},
      {"msgb_alloc_keep", 0xC0, 0xC0, [] {}, [] { msgb_alloc_keep(10, 4, "t"); }},
      {"sercomm_sendmsg", 0xC0, 0xC0, prepare_message, [] { sercomm_sendmsg(5, g_msg); }},
      {"sercomm_drv_pull", 0xC0, 0xC0,
       [] {
         prepare_message();
         sercomm_sendmsg(5, g_msg);
       },
       [] {
         uint8_t ch;
         sercomm_drv_pull(&ch);
       }},
      {"sercomm_drv_pull, end of a console frame", 0xC0, 0xC0,
       [] {
         sercomm_init();
         sercomm_puts("a\n");
         uint8_t ch;
         for (int i = 0; i < 5; ++i) sercomm_drv_pull(&ch);
       },
       [] {
         uint8_t ch;
         sercomm_drv_pull(&ch);
       }},
      {"sercomm_puts", 0x80, 0xC0, [] { sercomm_init(); }, [] { sercomm_puts("line\n"); }},
      {"printf", 0xC0, 0xC0, [] { sercomm_init(); }, [] { printf("%d\n", 5); }},
      {"cons_rb_append", 0x80, 0x80, [] { cons_init(); }, [] { cons_rb_append("abc", 3); }},
  };
  // Supervisor and IRQ mode, with nothing, IRQ, FIQ or both masked on entry.
  const uint8_t entries[] = {0x13, 0x93, 0x53, 0xD3, 0x12, 0x92};
  for (const auto& s : sections) {
    for (uint8_t entry : entries) {
      testing::reset_transport();
      hw::TestBus bus;
      bus.cpsr = entry;
      s.prepare();
      bus.cpsr = entry;
      bus.cpsr_writes.clear();
      s.run();
      const std::string where = std::string(s.name) + " entered with 0x" + testing::hex({entry});
      ASSERT_FALSE(bus.cpsr_writes.empty()) << where;
      EXPECT_EQ(bus.cpsr_writes.front(), entry | s.first_bits) << where;
      EXPECT_EQ(bus.cpsr_writes.back(), entry) << where;
      EXPECT_EQ(bus.cpsr & 0xFF, entry) << where;
      for (size_t i = 0; i + 1 < bus.cpsr_writes.size(); ++i) {
        const uint8_t w = bus.cpsr_writes[i];
        EXPECT_EQ(w & entry, entry) << where << ": write " << i << " unmasked what was masked";
        EXPECT_EQ(w & s.first_bits, s.first_bits) << where << ": write " << i;
        if (i > 0) {
          EXPECT_EQ(w & s.bits, s.bits) << where << ": write " << i;
        }
        if (!(s.bits & 0x40) && !(entry & 0x40)) {
          EXPECT_EQ(w & 0x40, 0) << where << ": FIQ must stay as it was";
        }
      }
      testing::reset_transport();
    }
  }
}

TEST(Masking, TheConsoleFlushMasksEachPullOnItsOwn) {
  for (uint8_t entry : {0x13, 0x53, 0x92}) {
    testing::reset_transport();
    hw::TestBus bus;
    cons_init();
    cons_rb_append("abc", 3);
    bus.cpsr = entry;
    bus.cpsr_writes.clear();
    cons_rb_flush();
    // Three bytes and the pull that finds the ring empty: IRQ masked and the entry byte back.
    std::vector<uint8_t> expect;
    for (int i = 0; i < 4; ++i) {
      expect.push_back(entry | 0x80);
      expect.push_back(entry);
    }
    EXPECT_EQ(bus.cpsr_writes, expect) << "entry 0x" << testing::hex({entry});
    testing::reset_transport();
  }
}

}  // namespace
}  // namespace velmora
