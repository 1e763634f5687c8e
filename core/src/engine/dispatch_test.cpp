/*
 * Drives dispatch through JSON requests and then reads the engine's own fields, since much of what
 * these commands do never appears in the reply. The cases cover the clock command, which commands
 * take the request's time, host events that answer with an empty outcome, and the request id read
 * from a command.
 */
#include "engine/dispatch.h"

#include <gtest/gtest.h>

#include "engine/handle.h"
#include "engine/open.h"
#include "engine/test_support.h"
#include "json/scanner.h"
#include "json/writer.h"

namespace bx::engine {
namespace {

using testing::kDay;
using testing::kNoon;

struct Fixture : testing::EngineAtNoon {
  // The reply's changed views as "kind" / "kind:id" words.
  std::string changed(const std::string& request) {
    // A reply without an outcome comes back as its full JSON text, so an unexpected error shows up
    // in the failed comparison instead of ending in a null pointer.
    auto reply = json::parse_value(handle_request_json(*engine, request)).value();
    const json::Value* outcome = reply.find("reply") ? reply.find("reply")->find("outcome") : nullptr;
    return outcome ? testing::changed_words(*outcome) : json::to_string(reply);
  }
};

// Of the transitions at 5, kNoon + 1000 and kNoon + 2000, only the last is kept: one that falls
// exactly on the new now is dropped along with the past one. No view changes, as the local day
// stays the same.
TEST_F(Fixture, ClockCommandSetsTheClockAndKeepsOnlyLaterTransitions) {
  const std::string clock = R"({"op":"dispatch","command":{"type":"clock","now":)" + std::to_string(kNoon + 1000) +
                            R"(,"tz":"Europe/Paris","locale":"fr","utc_offset_min":60,"transitions":[)"
                            R"({"at":5,"offset_min":120},{"at":)" + std::to_string(kNoon + 1000) + R"(,"offset_min":0},)"
                            R"({"at":)" + std::to_string(kNoon + 2000) + R"(,"offset_min":120}]}})";
  EXPECT_EQ(changed(clock), "");
  EXPECT_EQ(engine->clock.now_ms, kNoon + 1000);
  EXPECT_EQ(engine->clock.locale, "fr");
  EXPECT_EQ(engine->clock.utc_offset_min, 60);
  ASSERT_EQ(engine->clock.zone_transitions.size(), 1u);
  EXPECT_EQ(engine->clock.zone_transitions[0].at, kNoon + 2000);
  EXPECT_EQ(engine->store->lock().tz(), "Europe/Paris");

  // A clock a day later marks today and every date view.
  EXPECT_EQ(changed(R"({"op":"dispatch","command":{"type":"clock","now":)" + std::to_string(kNoon + kDay) +
                    R"(,"tz":"UTC","locale":""}})"),
            "today home suggestions important planned assigned all completed inbox search first_run "
            "any_list any_label any_task");
  // The second clock command gives neither transitions nor an offset, and both are reset rather
  // than kept from the first.
  EXPECT_TRUE(engine->clock.zone_transitions.empty());
  EXPECT_EQ(engine->clock.utc_offset_min, 0);
}

TEST_F(Fixture, OnlyClockMovingCommandsTakeTheRequestTime) {
  for (CommandKind k : {CommandKind::CompleteTask, CommandKind::DeleteTask, CommandKind::RestoreTask,
                        CommandKind::Batch, CommandKind::DeleteList, CommandKind::RestoreList,
                        CommandKind::AnswerQuestion, CommandKind::DeleteAttachment, CommandKind::RestoreAttachment})
    EXPECT_TRUE(moves_clock(k)) << command_tag(k);
  EXPECT_FALSE(moves_clock(CommandKind::EditTask));
  EXPECT_FALSE(moves_clock(CommandKind::Wake));

  // Were the time of a wake taken, the clock would drop to 1; it stays at kNoon.
  changed(R"({"op":"dispatch","command":{"type":"wake"},"now":1})");
  EXPECT_EQ(engine->clock.now_ms, kNoon);
  changed(R"({"op":"dispatch","command":{"type":"complete_task","request_id":"r","task_id":"t","done":true},"now":)" +
          std::to_string(kNoon + kDay) + "}");
  EXPECT_EQ(engine->clock.now_ms, kNoon + kDay);  // moved, though the command itself failed
  // The store keeps its own copy of the time for its stamps, and it must move together with the
  // engine clock.
  EXPECT_EQ(engine->store->lock().ids().now_ms, kNoon + kDay);
}

TEST_F(Fixture, HostEventsAnswerWithAnOutcome) {
  EXPECT_EQ(changed(R"({"op":"dispatch","command":{"type":"foreground"}})"), "");
  EXPECT_TRUE(engine->sync.in_foreground);
  EXPECT_EQ(changed(R"({"op":"dispatch","command":{"type":"background"}})"), "");
  EXPECT_FALSE(engine->sync.in_foreground);
  // An engaged empty list is not equal to an unset one, so the check below would fail if the
  // command only cleared the record and sent nothing again.
  engine->wake.reminders_sent = std::vector<Reminder>{};
  EXPECT_EQ(changed(R"({"op":"dispatch","command":{"type":"permission_changed","notifications":false}})"), "");
  EXPECT_EQ(engine->wake.reminders_sent, std::vector<Reminder>{});  // planned and sent afresh
  EXPECT_EQ(changed(R"({"op":"dispatch","command":{"type":"notification_action","task_id":"t","action":"open"}})"), "");
}

TEST(CommandRequestId, FromTheCommandsThatCarryOne) {
  EXPECT_EQ(*command_request_id(cmd::RestoreTask{"r1", "t"}), "r1");
  // A command without a request id gives a null pointer, so callers must test it before reading.
  EXPECT_EQ(command_request_id(cmd::Wake{}), nullptr);
}

}  // namespace
}  // namespace bx::engine
