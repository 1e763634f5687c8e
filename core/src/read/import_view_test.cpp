/*
 * Checks how a stored import record becomes the import card. Fixture tests write a record as JSON
 * into a test store where they need one, run the Import query and compare fields of the answer.
 * Tasks, lists and sync cursors are stored beside it where the card draws on them. The report
 * reader and the number reader are also called directly, with malformed values among their input.
 */
#include "read/import_view.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using json::Value;
using model::ImportPhase;

// Tests start from a store with one list, the inbox, and no import record. card runs the query
// afresh, so a value taken earlier does not follow later writes.
struct ImportView : ::testing::Test {
  testing::TestStore db;
  void SetUp() override { db.list("in", R"({"title":"Inbox","kind":"inbox"})"); }
  void record(std::string_view json) { db.device("import", json); }
  Value card() { return db.json(Query::of(QueryKind::Import)); }
};

TEST_F(ImportView, NeverStarted) {
  EXPECT_EQ(db.text(Query::of(QueryKind::Import)),
            R"({"type":"import","enabled":true,"signed_in":false,"phase":"idle","step":null,"job_id":null,)"
            R"("lists_fetched":0,"tasks_fetched":0,"preview":null,"coverage":null,"error":null,"syncing":false,)"
            R"("can_reopen":false,"today_picks":[],"lists":[],"group_suggestions":[],"cancelling":false,)"
            R"("needs_sign_in":false,"refresh_seq":0,"answered_seq":0})");
}

TEST_F(ImportView, Phases) {
  struct Case {
    std::string_view record;
    std::string_view phase;
    std::string_view step_or_error;  // "step=..." or "error=..." or ""
    bool cancelling = false;
  };
  // The rows fix which input wins. A record without a job is connecting, an unknown state counts
  // as failed, and a finished job that was seen goes back to idle. The record's own error beats
  // both a running state and a cancel request, while a cancel request on a fetching job gives idle
  // with cancelling set.
  const Case cases[] = {
      {R"({"v":2,"job_id":"j"})", "connecting", ""},
      {R"({"v":2,"job_id":"j","job":{"state":"planning"}})", "running", "step=planning"},
      {R"({"v":2,"job_id":"j","job":{"state":"awaiting_consent"},"authorize_url":"https://x"})", "consent", ""},
      {R"({"v":2,"job_id":"j","job":{"state":"awaiting_confirm"}})", "preview", ""},
      {R"({"v":2,"job_id":"j","job":{"state":"done"},"seen":true})", "idle", ""},
      {R"({"v":2,"job_id":"j","job":{"state":"strange","error_code":"quota"}})", "failed", "error=quota"},
      {R"({"v":2,"job_id":"j","job":{"state":"expired"}})", "failed", "error=expired"},
      {R"({"v":2,"job_id":"j","job":{"state":"running"},"error":"denied","cancel_requested":true})", "failed", "error=denied"},
      {R"({"v":2,"job_id":"j","job":{"state":"fetching"},"cancel_requested":true})", "idle", "", true},
  };
  for (const Case& c : cases) {
    record(c.record);
    const Value m = card();
    EXPECT_EQ(m.find("phase")->as_string(), c.phase) << c.record;
    // Folds two nullable fields into one text, so an empty result means that neither holds a text.
    // An error replaces a step here.
    std::string got;
    if (m.find("step")->is_string()) got = "step=" + m.find("step")->as_string();
    if (m.find("error")->is_string()) got = "error=" + m.find("error")->as_string();
    EXPECT_EQ(got, c.step_or_error) << c.record;
    EXPECT_EQ(m.find("cancelling")->as_bool(), c.cancelling) << c.record;
    EXPECT_EQ(m.find("can_reopen")->as_bool(), c.phase == "consent") << c.record;
    EXPECT_EQ(m.find("job_id")->is_null(), c.phase == "idle") << c.record;
  }
}

TEST_F(ImportView, ProgressPreviewAndCoverage) {
  record(R"({"v":2,"job_id":"j","job":{"state":"awaiting_confirm","progress":{"lists_fetched":-3,"tasks_fetched":5000000000},)"
         R"("preview":{"account":{"lists":2,"tasks":9},"import":{"tasks":{"new":4,"update":1,"merge":2,"edited":1}},"has_data":true}}})");
  Value m = card();
  // Progress counts are clamped to 32 bits, not refused: -3 becomes 0 and 5000000000 becomes
  // 4294967295.
  EXPECT_EQ(m.find("lists_fetched")->as_uint(), 0u);
  EXPECT_EQ(m.find("tasks_fetched")->as_uint(), 4294967295u);
  // updated_tasks adds update and merge, 1 + 2 = 3, and the absent list counts give new_lists 0.
  EXPECT_EQ(*m.find("preview"), testing::parse(R"({"account_lists":2,"account_tasks":9,"new_lists":0,"new_tasks":4,)"
                                               R"("updated_tasks":3,"edited_kept":1,"overwrite_warning":true})"));
  const auto report = read_import_report(testing::parse(
      R"({"imported":{"tasks":3,"steps":2.5},"not_available":[{"feature":"groups"},{"feature":"files"},{"x":1}],)"
      R"("kept_deleted":{"a":4294967295,"b":3},"adjusted":[{"code":"a","count":2.5},{"count":1},{"code":"b","count":2}]})"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->imported.tasks, 3u);
  EXPECT_EQ(report->imported.steps, 0u);
  // Four features are listed whatever the report says, and reported ones follow unless already
  // there: groups appears once, files comes last, and the entry without a feature is dropped.
  EXPECT_EQ(report->not_available, (std::vector<std::string>{"my_day", "groups", "list_themes", "manual_order", "files"}));
  // The counts are summed and stop at the 32-bit maximum, so 4294967295 + 3 does not wrap round to
  // 2.
  EXPECT_EQ(report->kept_deleted, 4294967295u);
  EXPECT_EQ(report->adjusted, (std::vector<model::CodeCount>{{"a", 0}, {"b", 2}}));
  EXPECT_FALSE(read_import_report(Value(1)));
}

TEST_F(ImportView, FollowUpsOfADoneImport) {
  // The first three titles share a prefix before a hyphen, a colon and an en dash, in differing
  // case, and form one group named as the first spells it. Work stands alone, and the last two
  // share a first word without a separator, so neither makes a group.
  db.list("L1", R"({"title":"Home - chores","position":"a"})");
  db.list("L2", R"({"title":"home: garden","position":"b"})");
  db.list("L3", R"({"title":"HOME \u2013 repairs","position":"c"})");
  db.list("L4", R"({"title":"Work - x","position":"d"})");
  db.list("L5", R"({"title":"a list","position":"e"})");
  db.list("L6", R"({"title":"a plan","position":"f"})");
  for (int i = 0; i < 40; ++i) db.task("s" + std::to_string(100 + i), R"({"list_id":"in","is_starred":true})");
  for (int i = 0; i < 5; ++i) db.task("o" + std::to_string(i), R"({"list_id":"in","due_date":"2026-06-01"})");
  store::SyncMeta meta = store::default_sync_meta();
  meta.streams["st"] = store::SyncStream{"st", "e", std::nullopt, false, MemberRole::Owner};
  // The import was applied up to sequence 12 on this stream, so with the cursor at 10 the card is
  // still syncing; reaching 12 is enough to end that.
  meta.cursors["st"] = 10;
  db.meta(meta);
  record(R"({"v":2,"job_id":"j","job":{"state":"done","applied_seqs":{"st":12}}})");
  Value m = card();
  EXPECT_EQ(m.find("phase")->as_string(), "done");
  EXPECT_EQ(*m.find("group_suggestions"), testing::parse(R"([{"name":"Home","list_ids":["L1","L2","L3"]}])"));
  EXPECT_EQ(m.find("lists")->as_array().size(), 6u);
  const auto& picks = m.find("today_picks")->as_array();
  // 45 tasks qualify but the card stops at 30: the 5 overdue ones take places 0 to 4, and starred
  // ones fill the other 25.
  ASSERT_EQ(picks.size(), 30u);
  EXPECT_EQ(picks[4].find("kind")->as_string(), "overdue");
  EXPECT_EQ(picks[5].find("kind")->as_string(), "starred");
  EXPECT_EQ(picks[5].find("task")->find("id")->as_string(), "s100");
  EXPECT_TRUE(m.find("syncing")->as_bool());
  meta.cursors["st"] = 12;
  db.meta(meta);
  EXPECT_FALSE(card().find("syncing")->as_bool());
  // The account's own stream is in no manifest; its cursor is what counts.
  meta.streams.clear();
  db.meta(meta);
  EXPECT_FALSE(card().find("syncing")->as_bool());
  meta.cursors["st"] = 11;
  db.meta(meta);
  EXPECT_TRUE(card().find("syncing")->as_bool());
}

// The record keeps only what the engine reads of a job
// (store::kept_import_job): every card reads the same from it as from the
// whole job the server sent.
TEST_F(ImportView, AJobShowsTheSameInTheFormTheRecordKeeps) {
  // The jobs carry extra members and values of the wrong type, so a reduction that loses something
  // a card reads shows up as a difference.
  const std::string_view jobs[] = {
      R"({"state":"fetching","id":"j","rev":4,"progress":{"lists_fetched":2,"tasks_fetched":9,"eta":1},"x":[[1]]})",
      R"({"state":"awaiting_confirm","preview":{"account":{"lists":2,"tasks":9},"import":{"lists":{"new":1},)"
      R"("tasks":{"new":4,"update":1,"merge":2,"edited":1}},"has_data":true,"sample":[{"t":"a"}]}})",
      R"({"state":"done","applied_seqs":{"st":12,"other":[1]},"coverage":{"imported":{"tasks":3,"steps":2},)"
      R"("not_available":[{"feature":"files","why":{}},{"x":1}],"updated":{"tasks":1},"kept_edited":{"tasks":2},)"
      R"("kept_deleted":{"a":4,"b":"5"},"possible_duplicate":{"count":2},"adjusted":[{"code":"a","count":2}],)"
      R"("skipped":[{"code":"s","count":1}],"errors":[{"code":"e","count":3,"detail":{"k":[]}}]}})",
      R"({"state":"failed","error_code":"quota","detail":{"k":1}})",
  };
  for (std::string_view job : jobs) {
    const Value whole = testing::parse(job);
    const auto record_of = [](const Value& j) {
      store::ImportState r{.v = 2, .job_id = "j", .job = j};
      return json::to_string(store::import_state_to_json(r));
    };
    record(record_of(whole));
    const Value from_whole = card();
    record(record_of(store::kept_import_job(whole)));
    EXPECT_EQ(card(), from_whole) << job;
  }
}

TEST(ImportReaders, NumberToU32) {
  EXPECT_EQ(json_number_to_u32(Value(uint64_t(7))).value(), 7u);
  // Unlike the card's progress counts, this reader does not clamp: -1 and 4294967296, one past the
  // maximum, give no value.
  EXPECT_FALSE(json_number_to_u32(Value(int64_t(-1))));
  EXPECT_FALSE(json_number_to_u32(Value(uint64_t(1) << 32)));
  EXPECT_FALSE(json_number_to_u32(Value("7")));
}

}  // namespace
}  // namespace bx::read
