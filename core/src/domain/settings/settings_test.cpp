/*
 * Tests of the settings handlers against a real test store. The fixture's `run` sends a command
 * straight to its handler inside the store, after which the tests look at three results: the rows
 * left in `settings` or `device`, the changes meant for the server as `ops()` prints them, and the
 * views marked for a refresh. Later steps of a test build on rows that earlier steps wrote, so
 * their order matters.
 */
#include "domain/settings/settings.h"

#include <gtest/gtest.h>

#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;

struct Settings : ::testing::Test {
  TestStore s;
  // `handle` is a set of overloads, so C is taken from the command and then picks the matching
  // overload for `fn`.
  template <class C>
  Status run(const C& c, Status (*fn)(DomainCtx&, const C&, DomainOutcome&)) {
    return s.run([&](DomainCtx& ctx, DomainOutcome& o) { return fn(ctx, c, o); });
  }
  // Prints each change of the last run as "kind entity fields base;". The entity id is left out
  // because it is generated; tests that care about it read `entity_id` themselves.
  std::string ops() {
    std::string out;
    for (const store::OpChange& c : s.last.op_changes)
      out += std::string(store::op_kind_name(c.kind)) + " " + c.entity + " " + store::fields_to_json(c.fields) + " " +
             store::base_to_json(c.base) + ";";
    return out;
  }
  std::string setting(const char* id) { return s.query(std::string("SELECT value FROM settings WHERE id = '") + id + "'"); }
  std::string device(const char* key) { return s.query(std::string("SELECT value FROM device WHERE key = '") + key + "'"); }
};

// The stored show_important=false and the new show_planned=true reach the server together as the
// one value "smart_lists", so changing one flag sends the other as well.
TEST_F(Settings, SmartListFlagsTravelAsOneSyncedValue) {
  s.exec("INSERT INTO settings (id, value) VALUES ('show_important', 'false')");
  ASSERT_TRUE(run(cmd::SetSetting{"r", "show_planned", true}, handle));
  EXPECT_EQ(setting("show_planned"), "true");
  EXPECT_EQ(ops(), R"(create setting {"key":"smart_lists","value":{"important":false,"planned":true}} {};)");
  EXPECT_EQ(s.views(), "settings home settings lists");
  ASSERT_TRUE(run(cmd::SetSetting{"r", "show_planned", true}, handle));  // stored already
  EXPECT_TRUE(s.last.statements.empty() && s.last.op_changes.empty());
  EXPECT_EQ(s.views(), "");
  // This setting yields no change for the server, and its name is case-sensitive: "Reminders" is
  // refused.
  ASSERT_TRUE(run(cmd::SetSetting{"r", "reminders", false}, handle));
  EXPECT_EQ(ops(), "");
  EXPECT_EQ(run(cmd::SetSetting{"r", "Reminders", false}, handle).error(), DomainError::invalid("setting Reminders"));
}

// The id chosen at the first change is kept in "sync.settings" under the setting's name, and the
// second change must reuse it.
TEST_F(Settings, ASyncedSettingIsCreatedOnceAndSetAfterwards) {
  ASSERT_TRUE(run(cmd::SetSetting{"r", "add_to_top", true}, handle));
  const std::string id = s.query("SELECT json_extract(value, '$.add_to_top.id') FROM device WHERE key = 'sync.settings'");
  EXPECT_EQ(s.last.op_changes.at(0).entity_id, id);
  EXPECT_EQ(ops(), R"(create setting {"key":"add_to_top","value":true} {};)");
  // Version 3 in the kept record must come back as the base of the next change, {"value":3}.
  s.exec("UPDATE device SET value = json_set(value, '$.add_to_top.v', 3) WHERE key = 'sync.settings'");
  ASSERT_TRUE(run(cmd::SetSetting{"r", "add_to_top", false}, handle));
  EXPECT_EQ(ops(), R"(set setting {"value":false} {"value":3};)");
  EXPECT_EQ(s.last.op_changes.at(0).entity_id, id);
}

// A replaced sort leaves its old place in the array and goes to the end, so L moves behind M. On
// the server side each list has its own key, here "sort/L", so M's sort is not sent.
TEST_F(Settings, ListSortsReplaceAndClearTheListsEntry) {
  s.exec(R"(INSERT INTO settings (id, value) VALUES ('sorts', '[{"list_id":"L","by":"due","reverse":false},)"
         R"({"list_id":"M","by":"title","reverse":true}]'))");
  ASSERT_TRUE(run(cmd::SetSort{"r", "L", std::string("title"), false}, handle));
  EXPECT_EQ(setting("sorts"), R"([{"list_id":"M","by":"title","reverse":true},{"list_id":"L","by":"title","reverse":false}])");
  EXPECT_EQ(ops(), R"(create setting {"key":"sort/L","value":{"by":"title","reverse":false}} {};)");
  EXPECT_EQ(s.views(), "settings today important all inbox any_list any_label assigned settings list:L");
  ASSERT_TRUE(run(cmd::SetSort{"r", "N", std::nullopt, false}, handle));  // nothing to clear
  EXPECT_EQ(s.views(), "");
  // An empty `by` clears the sort just as no `by` does, whatever `reverse` says. The server gets a
  // null value for the same entity, with an empty base because the record holds no version for it
  // yet.
  ASSERT_TRUE(run(cmd::SetSort{"r", "L", std::string(""), true}, handle));
  EXPECT_EQ(setting("sorts"), R"([{"list_id":"M","by":"title","reverse":true}])");
  EXPECT_EQ(ops(), R"(set setting {"value":null} {};)");
  EXPECT_EQ(run(cmd::SetSort{"r", "L", std::string("Title"), true}, handle).error(), DomainError::invalid("sort Title"));
}

// `stored` is the JSON text expected in `device`, or null where the value must be refused. Strings
// are stored quoted, while numbers and booleans are not.
TEST_F(Settings, DevicePreferencesAcceptOnlyTheirValues) {
  struct Case {
    const char *key, *value, *stored;
  };
  // The number cases show that the text is parsed and written anew: "+12" is stored as 12, while
  // trailing letters, a lone sign and a number beyond 64 bits are refused.
  for (const Case& c : {Case{"theme", "dark", "\"dark\""}, {"theme", "Dark", nullptr}, {"badge", "overdue_today", "\"overdue_today\""},
                        {"due_summary_time", "23:59", "\"23:59\""}, {"due_summary_time", "24:00", nullptr},
                        {"due_summary_time", "7:30", nullptr}, {"inbox_seen_at", "-5", "-5"},
                        {"inbox_seen_at", "+12", "12"}, {"inbox_seen_at", "12a", nullptr}, {"inbox_seen_at", "-", nullptr},
                        {"inbox_seen_at", "99999999999999999999", nullptr}, {"due_summary", "true", "true"},
                        {"due_summary", "yes", nullptr}, {"volume", "1", nullptr},
                        // every other preference, and device values no preference sets
                        {"date_format", "ymd", "\"ymd\""}, {"time_format", "24h", "\"24h\""},
                        {"smart_completed", "true", "true"}, {"plan_day_prompt", "false", "false"},
                        {"completion_sound", "true", "true"}, {"reminder_prompt_seen", "true", "true"},
                        {"auto_hide_empty_smart_lists", "true", "true"}, {"onboarding", "true", nullptr},
                        {"collapsed", "true", nullptr}, {"sync.engine", "true", nullptr},
                        {"plan_prompt_dismissed_day", "2024-01-01", nullptr}}) {
    const Status st = run(cmd::SetDeviceSetting{"r", c.key, c.value}, handle);
    if (!c.stored) {
      // The error names the key and not the refused value, so an unknown key and a bad value read
      // the same.
      EXPECT_EQ(st.error(), DomainError::invalid(std::string("setting ") + c.key)) << c.key << " " << c.value;
      continue;
    }
    ASSERT_TRUE(st) << c.key;
    EXPECT_EQ(device(c.key), c.stored) << c.key;
  }
  ASSERT_TRUE(run(cmd::SetDeviceSetting{"r", "week_start", "monday"}, handle));
  EXPECT_EQ(s.views(), "settings settings planned");
  // This key is set through the device command, yet it lands in `settings` and leaves no row in
  // `device`.
  ASSERT_TRUE(run(cmd::SetDeviceSetting{"r", "import_card_dismissed", "true"}, handle));
  EXPECT_EQ(setting("import_card_dismissed"), "true");
  EXPECT_EQ(device("import_card_dismissed"), "");
  EXPECT_EQ(s.views(), "settings settings today first_run");
}

// " Milk " is trimmed and replaces "milk", since repeats are found without regard to case; the
// newer spelling wins. The stray number 3 in the stored array is dropped.
TEST_F(Settings, RecentSearchesNewestFirstWithoutRepeats) {
  s.exec(R"(INSERT INTO device (key, value) VALUES ('recent_searches', '["milk","bread",3]'))");
  ASSERT_TRUE(run(cmd::AddRecentSearch{"r", "  Milk "}, handle));
  EXPECT_EQ(device("recent_searches"), R"(["Milk","bread"])");
  // Ten new searches push out both "Milk" and "bread", so the list holds ten at most.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(run(cmd::AddRecentSearch{"r", "q" + std::to_string(i)}, handle));
  EXPECT_EQ(device("recent_searches"), R"(["q9","q8","q7","q6","q5","q4","q3","q2","q1","q0"])");
  ASSERT_TRUE(run(cmd::AddRecentSearch{"r", " \t"}, handle));
  EXPECT_TRUE(s.last.statements.empty());
}

}  // namespace
}  // namespace bx::domain
