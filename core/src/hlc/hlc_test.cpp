/*
 * Checks the clock and the generator on literal times, without reading the system clock. Ticking
 * is tested by a table, the texts by format and order, and observing by texts that must raise the
 * clock or leave it alone. The last test runs the generator on top of the clock, changing now_ms
 * and the last stamp between calls.
 */
#include "hlc/hlc.h"

#include <gtest/gtest.h>

#include "hlc/id_gen.h"
#include "hlc/iso_time.h"

namespace bx::hlc {
namespace {

TEST(Hlc, TickRule) {
  struct Case {
    Hlc clock;
    int64_t now;
    Hlc want;
  } cases[] = {
      {{0, 0}, 0, {0, 1}},
      {{5, 0xFFFF}, 5, {6, 0}},
      {{5, 0xFFFF}, 4, {6, 0}},
      {{5, 0xFFFF}, 9, {9, 0}},
      {{5, 7}, 3, {5, 8}},  // a clock ahead of now keeps counting
      {{0, 3}, -20, {0, 4}},
      {{0, 0}, INT64_MIN, {0, 1}},
      {{0, 0}, INT64_MAX, {uint64_t(INT64_MAX), 0}},
  };
  for (const auto& c : cases) {
    // tick changes its argument, so each case works on a copy and checks the returned stamp and
    // the clock alike.
    Hlc clock = c.clock;
    EXPECT_EQ(tick(clock, c.now), c.want) << c.clock.ms << "/" << c.now;
    EXPECT_EQ(clock, c.want);
  }
}

TEST(Hlc, TextsRoundTripAndOrder) {
  EXPECT_EQ(fmt_hlc({255, 3}), "0000000000ff0003");
  EXPECT_EQ(fmt_hlc({0, 1}), "0000000000000001");
  EXPECT_EQ(hlc_text({0, 0}), "");
  EXPECT_EQ(hlc_text({0, 1}), "0000000000000001");
  // Only the last 12 digits of the milliseconds stand.
  EXPECT_EQ(fmt_hlc({(uint64_t(1) << 48) + 0xabc, 0xffff}), "000000000abcffff");
  EXPECT_EQ(parse_hlc_text("0123456789abcdef"), (Hlc{0x0123456789ab, 0xcdef}));
  for (const char* bad : {"", "0000000000ff000", "0000000000ff00030", "0000000000FF0003",
                          "0000000000fg0003", " 000000000ff0003"})
    EXPECT_EQ(parse_hlc_text(bad), std::nullopt) << bad;
  // Neighbours cross a digit boundary where it matters: {0xfff, 0xffff} is followed by {0x1000,
  // 0}, whose text must still sort later.
  const Hlc stamps[] = {{0, 1}, {0, 2}, {1, 0}, {0xfff, 0xffff}, {0x1000, 0}, {(uint64_t(1) << 48) - 1, 9}};
  for (size_t i = 0; i + 1 < std::size(stamps); ++i) {
    EXPECT_LT(fmt_hlc(stamps[i]), fmt_hlc(stamps[i + 1]));
    EXPECT_EQ(parse_hlc_text(fmt_hlc(stamps[i])), stamps[i]);
  }
}

TEST(Hlc, ObserveRaisesOnly) {
  Hlc c{100, 5};
  observe_hlc_text(c, fmt_hlc({100, 10}));
  EXPECT_EQ(c, (Hlc{100, 10}));
  observe_hlc_text(c, fmt_hlc({99, 0}));
  EXPECT_EQ(c, (Hlc{100, 10}));
  // Read as a stamp it would be {100, 255} and raise the clock, so an unchanged clock shows it was
  // refused.
  observe_hlc_text(c, "00000000006400FF");  // upper-case digit: not a stamp, not a time
  EXPECT_EQ(c, (Hlc{100, 10}));

  Hlc t{500, 7};
  observe_hlc_text(t, "1970-01-01T00:00:01Z");
  EXPECT_EQ(t, (Hlc{1000, 0}));
  // An equal time must not reset the counter, or stamps already issued could come again.
  Hlc u{1000, 7};
  observe_hlc_text(u, "1970-01-01T00:00:01.000Z");
  EXPECT_EQ(u, (Hlc{1000, 7}));
  observe_hlc_text(u, "1969-12-31");  // before the epoch counts as 0
  observe_hlc_text(u, "garbage");
  EXPECT_EQ(u, (Hlc{1000, 7}));

  Hlc z{};
  observe_hlc_text_if_any(z, "");
  EXPECT_TRUE(z.is_zero());
  observe_hlc_text_if_any(z, "0000000000ff0003");
  EXPECT_EQ(z, (Hlc{255, 3}));
}

TEST(IdGen, UsesTheCommandTimeAndTheClock) {
  IdGen g = IdGen::from_entropy(0x0123456789ab);
  const std::string a = g.new_entity_id(), b = g.new_entity_id();
  EXPECT_EQ(a.substr(0, 13), "01234567-89ab");
  EXPECT_EQ(b.substr(0, 13), "01234567-89ab");
  EXPECT_NE(a, b);
  // The clock starts at zero, so the first stamp jumps to now_ms with counter 0 and the second
  // counts on.
  EXPECT_EQ(g.next_hlc(), "0123456789ab0000");
  EXPECT_EQ(g.next_hlc(), "0123456789ab0001");
  g.now_ms = 0x0123456789ac;
  EXPECT_EQ(g.id_source_now_ms(), 0x0123456789ac);
  EXPECT_EQ(g.next_hlc(), "0123456789ac0000");
  // A clock raised past now by an observed stamp keeps counting on it.
  observe_hlc_text(g.last, "0fffffffffff0000");
  EXPECT_EQ(g.next_hlc(), "0fffffffffff0001");

  const std::string s = g.random_position_suffix();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[1], '0');
  ids::IdSource& src = g;
  EXPECT_EQ(src.new_entity_id().substr(0, 13), "01234567-89ac");
  // The callable keeps a pointer to g and so uses its present now_ms.
  auto make = new_id_by_ref(g);
  EXPECT_EQ(make().substr(0, 13), "01234567-89ac");
}

}  // namespace
}  // namespace bx::hlc
