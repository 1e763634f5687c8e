/*
 * Sends whole JSON requests through the engine's request door and checks the replies' views,
 * created ids and errors against rows counted straight in the store. The cases cover replayed
 * request ids, refusals, the order in which views are named, undo of a delete, and today entries
 * written without the engine being told. The fixture starts its clock at kNoon, and a test moves
 * time either with a clock command or with the request's own time.
 */
#include "engine/dated_command.h"

#include <gtest/gtest.h>

#include "engine/handle.h"
#include "engine/open.h"
#include "engine/test_support.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "store/connection.h"

namespace bx::engine {
namespace {

using testing::kDay;
using testing::kNoon;

struct DatedCommand : testing::EngineAtNoon {
  // `now` is placed beside the command, not inside it, and the closing brace is added last, so
  // callers pass the command object alone.
  json::Value call(const std::string& command, std::optional<int64_t> now = std::nullopt) {
    std::string req = R"({"op":"dispatch","command":)" + command;
    if (now) req += R"(,"now":)" + std::to_string(*now);
    return json::parse_value(handle_request_json(*engine, req + "}")).value();
  }
  static std::string views(const json::Value& reply) {
    return testing::changed_words(*reply.find("reply")->find("outcome"));
  }
  static std::string created(const json::Value& reply) {
    const json::Value* c = reply.find("reply")->find("outcome")->find("created");
    return c->is_string() ? c->as_string() : "null";
  }
  // Takes the store lock itself. A failed query or a missing row gives the text "error", which
  // fails the comparison with a number instead of reading an absent row.
  std::string count(const char* sql) {
    auto guard = engine->store->lock();
    auto q = guard.conn().query(sql);
    return q && *q->next() ? std::to_string(q->row().column_int64(0)) : "error";
  }
};

TEST_F(DatedCommand, AReplayedRequestIsAnsweredFromItsReceiptUntilItExpires) {
  const std::string add = R"({"type":"add_task","request_id":"r1","title":"Milk"})";
  const json::Value first = call(add);
  const std::string id = created(first);
  const std::string v = views(first);
  EXPECT_TRUE(v.starts_with("list:")) << v;
  EXPECT_NE(v.find(" first_run settings task:" + id + " "), std::string::npos) << v;
  EXPECT_TRUE(v.ends_with(" sync")) << v;
  const json::Value again = call(add);
  EXPECT_EQ(created(again), id);
  // The replay returns at the receipt, before any folding: it names the created id again but no
  // views, not even sync.
  EXPECT_EQ(views(again), "");
  EXPECT_EQ(count("SELECT count(*) FROM tasks"), "1");

  // One kDay after the first run the receipt no longer answers, so r1 runs as a new request and
  // adds a second task under another id.
  call(R"({"type":"clock","now":)" + std::to_string(kNoon + kDay) + R"(,"tz":"UTC","locale":""})");
  EXPECT_NE(created(call(add)), id);
  EXPECT_EQ(count("SELECT count(*) FROM tasks"), "2");
}

// Each refusal is compared as the whole reply, so a change of kind, wording or field order shows.
// A title of one space counts as empty, and restoring a task that was never deleted is answered as
// an expired undo.
TEST_F(DatedCommand, RefusalsReachTheReplyWithTheirCodeAndSentence) {
  const std::string id = created(call(R"({"type":"add_task","request_id":"r1","title":"Milk"})"));
  EXPECT_EQ(json::to_string(call(R"({"type":"edit_task","request_id":"r2","task_id":")" + id +
                                 R"(","patch":{"title":" "}})")),
            R"({"status":"error","error":{"kind":"invalid","message":"A task needs a title."}})");
  EXPECT_EQ(json::to_string(call(R"({"type":"restore_task","request_id":"r3","id":")" + id + R"("})", kNoon)),
            R"({"status":"error","error":{"kind":"undo_expired","message":"undo period expired"}})");
  EXPECT_EQ(json::to_string(call(R"({"type":"delete_attachment","request_id":"r4","id":"A"})")),
            R"({"status":"error","error":{"kind":"not_found","message":"attachment:A"}})");
  // Without a blob folder no file can be attached.
  EXPECT_EQ(json::to_string(call(R"({"type":"add_attachment","request_id":"r5","task_id":")" + id +
                                 R"(","name":"a","mime":"","source_path":"/dev/null"})")),
            R"({"status":"error","error":{"kind":"attachment_unavailable","message":"file is unavailable"}})");
  // A refused request stores no receipt: the same id runs once fixed.
  EXPECT_EQ(count("SELECT count(*) FROM request_receipts WHERE request_id IN ('r2', 'r3', 'r4', 'r5')"), "0");
}

TEST_F(DatedCommand, SettingKeysAndANewDayAddTheirViewsOnce) {
  EXPECT_EQ(views(call(R"({"type":"set_setting","request_id":"r1","key":"star_to_top","value":false})")),
            "settings today important all inbox any_list any_label planned assigned lists sync");
  // Completing at kNoon + kDay moves the clock before the command runs, so the new day's views
  // come first and the task's own view after them.
  const std::string id = created(call(R"({"type":"add_task","request_id":"r2","title":"Milk"})"));
  const std::string v = views(call(R"({"type":"complete_task","request_id":"r3","task_id":")" + id +
                                   R"(","done":true})",
                                   kNoon + kDay));
  EXPECT_TRUE(v.starts_with("today home suggestions important planned assigned all completed inbox search first_run "
                            "any_list any_label any_task task:" + id))
      << v;
}

// The delete runs at kNoon + 1000 and the restore at kNoon + 10999, which is 9,999 ms later and
// still accepted. Both times travel in the request, as both commands move the clock.
TEST_F(DatedCommand, UndoOfADeleteThroughTheRequestDoor) {
  const std::string id = created(call(R"({"type":"add_task","request_id":"r1","title":"Milk"})"));
  call(R"({"type":"delete_task","request_id":"r2","task_id":")" + id + R"("})", kNoon + 1000);
  EXPECT_EQ(count("SELECT count(*) FROM tasks WHERE deleted_at IS NULL"), "0");
  const std::string restore = R"({"type":"restore_task","request_id":"r3","id":")" + id + R"("})";
  EXPECT_TRUE(views(call(restore, kNoon + 10999)).starts_with("task:" + id));
  EXPECT_EQ(count("SELECT count(*) FROM tasks WHERE deleted_at IS NULL"), "1");
  EXPECT_EQ(views(call(restore, kNoon + 10999)), "");  // the replay runs nothing
}

// set_today looks the task's entries of today up in the plan the wakes keep
// once it shows the store; a write the engine was not told of, a task
// planned twice and an entry of another day still come out as the store
// holds them.
TEST_F(DatedCommand, SetTodayFindsTheTasksEntriesOfTodayAsTheStoreHoldsThem) {
  const std::string id = created(call(R"({"type":"add_task","request_id":"r1","title":"Milk"})"));
  const std::string live = "SELECT count(*) FROM today_entries WHERE deleted_at IS NULL AND local_date = '2024-10-04'";
  int serial = 1;
  // The serial is raised before use, giving ids t2, t3 and so on; a repeated id would be answered
  // from its receipt and leave the rows untouched.
  auto set_today = [&](bool on) {
    const json::Value reply = call(R"({"type":"set_today","request_id":"t)" + std::to_string(++serial) +
                                   R"(","task_id":")" + id + R"(","on":)" + (on ? "true" : "false") + "}");
    EXPECT_EQ(reply.find("status")->as_string(), "ok");
  };
  // Writes straight through the connection, so neither the snapshot nor the today watch hears of
  // the row. A failed ASSERT here leaves only the lambda, not the test.
  auto write_behind = [&](const std::string& sql) {
    auto guard = engine->store->lock();
    ASSERT_TRUE(guard.conn().execute({sql, {}}));
  };
  set_today(true);
  // Turning on a task that is already planned must not add a second live entry.
  set_today(true);
  EXPECT_EQ(count(live.c_str()), "1");
  set_today(false);
  EXPECT_EQ(count(live.c_str()), "0");
  // Planned and unplanned behind the engine's back: each command sees it.
  write_behind("INSERT INTO today_entries (id, task_id, local_date, position) VALUES ('E1', '" + id +
               "', '2024-10-04', 'a5')");
  // E1 never came through a command, so this removes it only if the lookup notices that the kept
  // plan no longer shows the store.
  set_today(false);
  EXPECT_EQ(count(live.c_str()), "0");
  set_today(true);
  write_behind("UPDATE today_entries SET deleted_at = '2024-10-04T11:00:00.000Z'");
  // The reverse case: a stale plan would still list the entry just marked deleted and make this
  // command a no-op, leaving a count of 0.
  set_today(true);
  EXPECT_EQ(count(live.c_str()), "1");
  // Planned twice, and once on another day: off takes both of today's, once
  // the plan is read again, and leaves the other.
  write_behind("INSERT INTO today_entries (id, task_id, local_date, position) VALUES ('E2', '" + id +
               "', '2024-10-04', 'a6'), ('E3', '" + id + "', '2024-10-03', 'a0')");
  call(R"({"type":"set_setting","request_id":"s1","key":"star_to_top","value":false})");
  set_today(false);
  EXPECT_EQ(count(live.c_str()), "0");
  // This count has no date filter: E1 and E2 are gone, and the one live row left is E3 of
  // 2024-10-03.
  EXPECT_EQ(count("SELECT count(*) FROM today_entries WHERE deleted_at IS NULL"), "1");
  // One more round after the double entry shows that plan and store agree again.
  set_today(true);
  set_today(false);
  EXPECT_EQ(count(live.c_str()), "0");
}

}  // namespace
}  // namespace bx::engine
