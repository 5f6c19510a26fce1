// The constructor table runner and the intrusive list's poison values.
#include "lib/ctors.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/llist.h"

namespace {

std::string g_ran;
void c1() { g_ran += '1'; }
void c2() { g_ran += '2'; }
void c3() { g_ran += '3'; }

using velmora::func_ptr;

TEST(Ctors, RunsTheTableAfterTheSkippedFirstWord) {
  struct Case {
    const char* name;
    std::vector<func_ptr> table;  // the whole table; end is one past the last word given
    const char* ran;
  };
  const Case cases[] = {
      {"two zero words (the image)", {nullptr, nullptr}, ""},
      {"first word is never called", {c1, c2, c3, nullptr}, "23"},
      {"N entries without terminator stop at the end", {nullptr, c1, c2, c3}, "123"},
      {"a zero entry stops the table", {nullptr, c1, nullptr, c3, c2}, "1"},
      {"only the skipped word", {c1}, ""},
  };
  for (const auto& c : cases) {
    g_ran.clear();
    std::vector<func_ptr> words = c.table;
    words.push_back(c3);  // the word at the end is read but never called
    do_global_ctors(words.data(), words.data() + c.table.size());
    EXPECT_EQ(g_ran, c.ran) << c.name;
  }
}

TEST(Llist, AddsAtFrontAndTailAndPoisonsRemovedNodes) {
  using namespace velmora;
  llist_head head, a, b, c;
  INIT_LLIST_HEAD(&head);
  EXPECT_TRUE(llist_empty(&head));
  llist_add(&a, &head);       // head a
  llist_add(&b, &head);       // head b a
  llist_add_tail(&c, &head);  // head b a c
  EXPECT_EQ(head.next, &b);
  EXPECT_EQ(b.next, &a);
  EXPECT_EQ(a.next, &c);
  EXPECT_EQ(c.next, &head);
  EXPECT_EQ(head.prev, &c);
  llist_del(&a);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.prev, &b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.next), 0x00100100u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.prev), 0x00200200u);
}

}  // namespace
