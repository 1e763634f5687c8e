/*
 * Tests `open_engine` against database files in temporary directories, with the clock fixed at
 * `kNow`. Most tests plant device values or rows through a separate connection, open the engine
 * again, and check what that opening left in the store, the engine and the first outcome. Planting
 * needs an earlier opening, since that one creates the store.
 */
#include "engine/open.h"
#include "engine/handle.h"
#include "engine/views.h"

#include <gtest/gtest.h>

#include "json/scanner.h"
#include "json/text.h"
#include "json/writer.h"
#include "store/connection.h"
#include "store/import_state.h"
#include "store/key_values.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::engine {
namespace {

// In UTC this is 2025-12-17T19:33:20, which decides which reminders and due dates below lie ahead
// and which are past.
constexpr int64_t kNow = 1766000000000;

// Each test has its own directory, but every `open` within a test reaches the same database, so
// the cases of a loop run one after another on one store and each overwrites the record it tests.
struct OpenFixture : ::testing::Test {
  store::testing::TempDir dir;
  std::string db() const { return (dir.path() / "db.sqlite").string(); }

  // The reader hands out a copy of `legacy`; by default that is a set of empty texts, so nothing
  // older is taken in.
  Opened open(LegacyTexts legacy = {}) {
    EngineOptions o;
    o.db_path = db();
    o.now_ms = kNow;
    o.legacy = [legacy = std::move(legacy)] { return legacy; };
    auto r = open_engine(std::move(o));
    EXPECT_TRUE(r) << (r ? "" : json::debug_text(r.error()));
    return std::move(r).value();
  }
  // Writes device values into the store, then closes it.
  void put(std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    // Creates the store if there is none. The returned engine is a temporary that dies with this
    // statement, so its connection is gone before the next one opens, and only a later `open`
    // meets the values written here.
    open();
    auto c = store::open_connection(db()).value();
    std::vector<store::Statement> st;
    for (auto [key, text] : values) st.push_back(store::put_device_value(key, json::parse_value(text).value()));
    ASSERT_TRUE(store::commit_statements(c, std::move(st)));
  }
  // The value as JSON text, or none when the key is absent, so a test can compare a record and its
  // deletion alike.
  std::optional<std::string> device(Opened& o, std::string_view key) {
    auto guard = o.engine->store->lock();
    auto v = store::get_device_value(guard.conn(), key).value();
    if (!v) return std::nullopt;
    return json::to_string(*v);
  }
};

// `at_offset` is the record's age in milliseconds: 600000 is ten minutes old, -1 lies one
// millisecond ahead of `kNow`. The other two arguments are raw JSON, so a string needs its quotes
// and `null` stands for a missing half.
std::string sign_in(int64_t at_offset, std::string_view challenge = R"("ch")",
                    std::string_view oauth = R"({"provider":"google","state":"s","verifier":"v","platform":"mac","step_up":false})") {
  return R"({"challenge":)" + std::string(challenge) + R"(,"oauth":)" + std::string(oauth) +
         R"(,"at":)" + std::to_string(kNow - at_offset) + "}";
}

// A sign-in is restored only within ten minutes after its record was
// written; any record that restores nothing is deleted, since it holds the
// PKCE verifier in the clear.
TEST_F(OpenFixture, RecentSignInIsRestored) {
  // The limit is exclusive: an age of 599999 restores, 600000 does not. The two halves are judged
  // apart, so an `oauth` without `step_up` is dropped while its challenge survives.
  struct Case {
    std::string record;
    bool challenge, oauth;
  } cases[] = {
      {sign_in(600000), false, false},
      {sign_in(599999), true, true},
      {sign_in(0), true, true},
      {sign_in(-1), false, false},  // written in the future
      {R"({"challenge":"ch","oauth":null,"at":1.5})", false, false},
      {R"({"challenge":"ch","oauth":null,"at":"1"})", false, false},
      {sign_in(10, "null"), false, true},
      {sign_in(10, R"("ch")", R"({"provider":"google","state":"s","verifier":"v","platform":"mac"})"), true, false},
      {sign_in(10, "null", R"({"provider":"../x","state":"s","verifier":"v","platform":"mac","step_up":false})"),
       false, false},
  };
  for (auto& c : cases) {
    put({{"pending_sign_in", c.record}});
    Opened o = open();
    EXPECT_EQ(o.engine->account.pending_challenge.has_value(), c.challenge) << c.record;
    EXPECT_EQ(o.engine->account.pending_oauth.has_value(), c.oauth) << c.record;
    EXPECT_EQ(account_reply(*o.engine).value().code_sent, c.challenge) << "a restored challenge was sent";
    // One restored half is enough to keep the record.
    EXPECT_EQ(device(o, "pending_sign_in").has_value(), c.challenge || c.oauth) << c.record;
  }
  // The age would be 1766000000000 + 9223372036854775808, too large for a signed 64-bit integer; a
  // wrapped subtraction would give a negative number instead of a great age.
  put({{"pending_sign_in", R"({"challenge":"ch","oauth":null,"at":-9223372036854775808})"}});
  EXPECT_FALSE(open().engine->account.pending_challenge) << "an age beyond 64 bits is stale";
}

TEST_F(OpenFixture, ImportRecordsAreTidied) {
  // Fragments spliced into the records below: two final job states and one still running, whose
  // requested cancel must stay.
  const std::string done = R"("job":{"state":"done"})", cancelled = R"("job":{"state":"cancelled"})",
                    applying = R"("job":{"state":"applying"})";
  struct Case {
    std::string record;
    std::optional<std::string> after;  // none: deleted
  } cases[] = {
      {R"({"state":"x"})", std::nullopt},
      {R"({"v":1,"error":"e"})", std::nullopt},
      {R"({"v":3,"error":"e"})", std::nullopt},
      {R"({"v":2,"request_key":"k","cancel_requested":true})", R"({"v":2,"request_key":"k","cancel_requested":true})"},
      {R"({"v":2,"request_key":"k","cancel_requested":false})", std::nullopt},
      {R"({"v":2})", std::nullopt},
      {R"({"v":2,"cancel_requested":true,)" + done + "}",
       R"({"v":2,"state":null,"job_id":null,)" + done +
           R"(,"rev":0,"cancel_requested":false,"seen":false,"error":null,"authorize_url":null,"request_key":null})"},
      // Written back in the record's own form: its ten keys in order, unknown
      // ones dropped; a job state that is no known name counts as failed.
      {R"({"x":1,"job":{"state":7},"rev":3,"cancel_requested":true,"v":2,"job_id":"j","seen":true})",
       R"({"v":2,"state":null,"job_id":"j","job":{"state":7},"rev":3,"cancel_requested":false,"seen":true,)"
       R"("error":null,"authorize_url":null,"request_key":null})"},
      {R"({"v":2,"rev":1.5,"error":"e"})", std::nullopt},
      {R"({"v":2,"cancel_requested":true,)" + cancelled + "}", std::nullopt},
      {R"({"v":2,"cancel_requested":true,)" + applying + "}", R"({"v":2,"cancel_requested":true,)" + applying + "}"},
      {R"({"v":2,"error":"boom","cancel_requested":false})", R"({"v":2,"error":"boom","cancel_requested":false})"},
      // Larger than any record the engine now writes, even in its kept form.
      {R"({"v":2,"job":{"state":"failed","error_code":")" + std::string(store::kImportStateMaxBytes, 'x') + R"("}})",
       std::nullopt},
  };
  for (auto& c : cases) {
    put({{"import", c.record}, {"import_cancels", "[1]"}});
    Opened o = open();
    // Compared as text, which also shows whether the record was rewritten: one that needs no
    // tidying keeps its short form, such as the `boom` record with its three keys, while a
    // rewritten one has all ten.
    EXPECT_EQ(device(o, "import"), c.after) << c.record;
    EXPECT_FALSE(device(o, "import_cancels"));
  }
}

// The first pump plans from the same pass over the tasks table that finds
// the tombstones to purge: the reminders, and the due tasks the badge counts.
TEST_F(OpenFixture, FirstPumpPlansFromThePurgePass) {
  // With this setting the badge counts due tasks, so the pass has due days to collect as well as
  // reminders.
  put({{"badge", R"("overdue_today")"}});
  {
    auto c = store::open_connection(db()).value();
    // Only `r` has a reminder to plan, 26 minutes 40 seconds after `kNow`, and only `late` counts
    // for the badge. `done` and `gone` carry both a reminder and a past due date, but one is
    // completed and the other was deleted 77 days earlier, long enough to be purged.
    ASSERT_TRUE(store::commit_statements(
        c, {{"INSERT INTO tasks (id, title, is_done, reminder_on, reminder_at, due_date, deleted_at) VALUES "
             "('r', 'Call', 0, 1, '2025-12-17T20:00:00.000Z', NULL, NULL), "
             "('late', 'Late', NULL, NULL, NULL, '2025-12-01', NULL), "
             "('done', 'Done', 1, 1, '2025-12-17T21:00:00.000Z', '2025-12-01', NULL), "
             "('gone', 'Gone', 0, 1, '2025-12-17T21:00:00.000Z', '2025-12-01', '2025-10-01T00:00:00.000Z')",
             {}}}));
  }
  Opened o = open();
  std::vector<Reminder> reminders;
  // Optional, so an outcome without a badge effect is told apart from a count of 0.
  std::optional<uint32_t> badge;
  for (const Effect& e : o.outcome.effects) {
    if (const auto* r = std::get_if<effect::ReconcileReminders>(&e)) reminders = r->reminders;
    if (const auto* b = std::get_if<effect::UpdateBadge>(&e)) badge = b->count;
  }
  EXPECT_EQ(reminders, (std::vector<Reminder>{{"r", "2025-12-17T20:00:00.000Z", "Call"}}));
  EXPECT_EQ(badge, 1u);
  {
    auto guard = o.engine->store->lock();
    // Two layers: the outer result says the read succeeded, the inner optional that no row is
    // left, not even a tombstone.
    auto gone = store::select_row_by_id(guard.conn(), store::EntityKind::Task, "gone");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
  }
  // From there the watch follows the commands.
  const std::string reply = handle_request_json(
      *o.engine, R"({"op":"dispatch","now":)" + std::to_string(kNow) +
                     R"(,"command":{"type":"complete_task","request_id":"c1","task_id":"late","done":true}})");
  // `late` was the one task counted, so completing it takes the badge from 1 to 0.
  EXPECT_NE(reply.find(R"("update_badge","count":0)"), std::string::npos) << reply;
}

TEST_F(OpenFixture, OlderTextsAreRetiredOnlyWhenRead) {
  Opened fresh = open();
  json::Writer w;
  write_outcome(w, fresh.outcome);
  EXPECT_EQ(w.text().find("retire_legacy_files"), std::string_view::npos);

  // A second directory is needed because the reader is asked only when no store exists, and
  // `fresh` has already created one in `dir`.
  store::testing::TempDir other;
  EngineOptions o;
  o.db_path = (other.path() / "db.sqlite").string();
  o.now_ms = kNow;
  o.legacy = [] {
    LegacyTexts texts;
    // An empty list is still a text that was read, so the files are retired although no task comes
    // from them.
    texts.tasks = "[]";
    return texts;
  };
  auto opened = open_engine(std::move(o));
  ASSERT_TRUE(opened) << json::debug_text(opened.error());
  ASSERT_FALSE(opened->outcome.effects.empty());
  // The retirement comes first because `open_engine` adds it before the pump appends its own
  // effects.
  EXPECT_TRUE(std::holds_alternative<effect::RetireLegacyFiles>(opened->outcome.effects.front()));
}

}  // namespace
}  // namespace bx::engine
