/*
 * Checks the quick-add request against clocks set by hand, first by calling it directly and then
 * as JSON through handle_request_json. The cases cover an offset change, a time before the epoch
 * and the ends of the int64 range.
 */
#include "engine/quick_add.h"

#include <gtest/gtest.h>

#include "engine/handle.h"

namespace bx::engine {
namespace {

constexpr int64_t kHour = 3600000;
// Wednesday 2026-06-10 08:00 UTC.
constexpr int64_t kQuickNow = 1781078400000;

TEST(QuickAddRequest, ReadsTheClockAndItsZoneTable) {
  Engine engine;
  engine.clock.now_ms = kQuickNow;
  engine.clock.utc_offset_min = 120;
  // The offset drops to +60 on 2026-10-25 01:00 UTC.
  engine.clock.zone_transitions = {{kQuickNow + 3288 * kHour, 60}};
  const Clock before = engine.clock;

  auto r = run_quick_add(engine, "call tomorrow at 5pm", {});
  ASSERT_TRUE(r.ok());
  // Local time is 10:00 on 10 June, so tomorrow is the 11th.
  EXPECT_EQ(r->due, "2026-06-11");
  EXPECT_EQ(r->reminder, kQuickNow + 24 * kHour + 7 * kHour);  // 17:00 at +120 is 15:00 UTC
  // A day after the change uses the offset of that day.
  r = run_quick_add(engine, "call 2026-11-02 at 5pm", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->reminder_local, (days::LocalTime{"2026-11-02", 17, 0}));
  // 17:00 at +60 is 16:00 UTC; the remainder works because epoch days start at midnight UTC.
  EXPECT_EQ(*r->reminder % (24 * kHour), 16 * kHour);

  EXPECT_EQ(engine.clock.now_ms, before.now_ms);
  EXPECT_EQ(engine.clock.zone_transitions, before.zone_transitions);
}

TEST(QuickAddRequest, LocalDayBeforeTheEpoch) {
  Engine engine;
  // One millisecond before the epoch: the day must be rounded down, as division toward zero would
  // give 1970-01-01.
  engine.clock.now_ms = -1;
  auto r = run_quick_add(engine, "pay today", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->due, "1969-12-31");
}

TEST(QuickAddRequest, AnsweredThroughTheRequestDoor) {
  Engine engine;
  engine.clock.now_ms = kQuickNow;
  const std::string reply = handle_request_json(engine, R"({"op":"quick_add","text":"Buy milk","opts":{}})");
  EXPECT_EQ(reply,
            R"({"status":"ok","reply":{"type":"quick_add","quick":{"title":"Buy milk","labels":[],"due":null,)"
            R"("reminder":null,"reminder_local":null,"repeat":null,"time_issue":null,"timed":false,)"
            R"("is_final":false,"chips":[],"date_split":null,"preview":{"due":null,"show_due":false,)"
            R"("reminder_day":null,"clock":null}}}})");
  // Extreme clocks are answered too.
  for (int64_t now : {INT64_MIN, INT64_MAX}) {
    engine.clock.now_ms = now;
    // The offset points outward at both ends, so adding it to the time would leave the int64
    // range.
    engine.clock.utc_offset_min = now < 0 ? -1440 : 1440;
    const std::string r = handle_request_json(engine, R"({"op":"quick_add","text":"in 2 hours tomorrow 3点","opts":{}})");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.rfind(R"({"status":"ok")", 0), 0u) << r;
  }
}

}  // namespace
}  // namespace bx::engine
