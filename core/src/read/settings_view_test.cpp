/*
 * Runs the settings and first-run queries against a test store and checks the JSON that comes out,
 * so loading, view building and serialising are tested together. Each test writes its rows,
 * settings and onboarding state first and then queries. The tips test walks one store through
 * successive onboarding states, so its steps depend on the rows added before them.
 */
#include "read/settings_view.h"

#include <gtest/gtest.h>

#include "read/test_store.h"
#include "store/oplog.h"

namespace bx::read {
namespace {

using json::Value;

// Every test starts with an inbox whose id is "in", so a first-run query can name it by that id.
struct SettingsView : ::testing::Test {
  testing::TestStore db;
  void SetUp() override { db.list("in", R"({"title":"Inbox","kind":"inbox"})"); }
  Value first_run(bool sidebar, std::optional<std::string> list = std::nullopt, bool keys = false) {
    Query q = Query::of(QueryKind::FirstRun);
    q.sidebar = sidebar;
    q.list = std::move(list);
    q.keys = keys;
    return db.json(q);
  }
  // The view writes "offer" even when there is none, as null, so the member is found either way.
  static std::string offer(const Value& m) {
    const Value* o = m.find("offer");
    return o->is_null() ? "none" : o->find("type")->as_string();
  }
  void onboarding(std::string_view json) { db.device("onboarding", json); }
};

TEST_F(SettingsView, DefaultsOfAnAnonymousAccount) {
  // Only the first entry survives: the second has no list id and the third has a number for one.
  // The text "true" is no boolean, so reverse reads as false.
  db.setting("sorts", R"([{"list_id":"in","by":"title","reverse":"true"},{"by":"due"},{"list_id":1,"by":"due"}])");
  db.device("theme", R"("dark")");
  // One operation in the log is what makes the account show "pending":1 below.
  db.run({store::insert_op([] {
    store::Op op;
    op.op_id = "o1";
    op.entity = "task";
    op.entity_id = "t";
    return op;
  }())});
  // The whole text is compared, so the order of the fields is checked along with their values.
  EXPECT_EQ(db.text(Query::of(QueryKind::Settings)),
            R"({"type":"settings","synced":{"add_to_top":false,"star_to_top":true,"confirm_delete":true,)"
            R"("show_important":true,"show_planned":true,"show_all":false,)"
            R"("sorts":[{"list_id":"in","by":{"type":"title"},"reverse":false}],"questions_from_assistants":true},)"
            R"("device":{"theme":{"type":"dark"},"recognize_dates":true,"strip_dates":false,"reminders":true,)"
            R"("feedback_shake":true,"feedback_screenshot":true,"reminder_prompt_seen":false,"smart_completed":false,)"
            R"("auto_hide_empty_smart_lists":false,"plan_day_prompt":true,"date_format":{"type":"system"},)"
            R"("time_format":{"type":"system"},"week_start":{"type":"system"},"completion_sound":true,)"
            R"("badge":{"type":"off"},"due_summary":false,"due_summary_time":"08:00","recent_searches":[]},)"
            R"("account":{"state":{"type":"anonymous"},"signed_in":false,"email":null,"last_sync_at":null,"pending":1},)"
            R"("import_on":true,"import_card_dismissed":false,"sync_offer":false})");
}

TEST_F(SettingsView, TipsAndOffers) {
  // An open inbox task outside today makes both the details and the today tip possible.
  db.task("t", R"({"list_id":"in"})");
  onboarding(R"({"seen":["today","keys"],"tasks_added":0})");
  Value m = first_run(true, "in");
  EXPECT_EQ(*m.find("tips"), testing::parse(R"({"seen":[{"type":"today"},{"type":"keys"}],)"
                                            R"("unseen":[{"type":"details"},{"type":"lists"}],"tasks_added":0,"replay":false,"active":false})"));
  EXPECT_EQ(offer(m), "none");  // nothing added, no replay

  onboarding(R"({"seen":[],"tasks_added":1})");
  EXPECT_EQ(offer(first_run(false, "in")), "details");
  onboarding(R"({"seen":["details"],"tasks_added":1})");
  EXPECT_EQ(offer(first_run(false, "in")), "today");
  // On the today list the today tip is passed over although unseen, and the visible sidebar brings
  // up lists.
  EXPECT_EQ(offer(first_run(true, "today")), "lists");

  // Keys need two tasks added (or a replay).
  onboarding(R"({"seen":["details","today","lists"],"tasks_added":1})");
  // With neither a list nor the sidebar nothing is offered, whatever the count. The next line has
  // the sidebar and fails on the count alone.
  EXPECT_EQ(offer(first_run(false, std::nullopt, true)), "none");
  EXPECT_EQ(offer(first_run(true, std::nullopt, true)), "none");
  onboarding(R"({"seen":["details","today","lists"],"tasks_added":2})");
  EXPECT_EQ(offer(first_run(true, std::nullopt, true)), "keys");

  // A decisions list offers neither details, today nor keys.
  db.list("D", R"({"title":"Log","kind":"decisions"})");
  // This open task would bring up details in an ordinary list, so the result below comes from the
  // list's kind.
  db.task("d", R"({"list_id":"D"})");
  onboarding(R"({"seen":[],"tasks_added":3})");
  EXPECT_EQ(offer(first_run(false, "D", true)), "none");
  EXPECT_EQ(offer(first_run(true, "D", true)), "lists");
}

TEST_F(SettingsView, SyncOffer) {
  // The counter is set by hand and does not follow from these rows. The offer needs both, a count
  // of five and a task that exists.
  for (int i = 0; i < 5; ++i) db.task("t" + std::to_string(i), R"({"list_id":"in"})");
  onboarding(R"({"tasks_added":5})");
  EXPECT_TRUE(first_run(false).find("sync_offer")->as_bool());
  // Four is just under the limit.
  onboarding(R"({"tasks_added":4})");
  EXPECT_FALSE(first_run(false).find("sync_offer")->as_bool());
  onboarding(R"({"tasks_added":5,"sync_dismissed":true})");
  EXPECT_FALSE(first_run(false).find("sync_offer")->as_bool());
  onboarding(R"({"tasks_added":5})");
  // The count and the tasks still qualify here, so only the account state can withhold the offer,
  // in both views.
  store::SyncMeta meta = store::default_sync_meta();
  meta.account_state = AccountState::Synced;
  db.meta(meta);
  EXPECT_FALSE(first_run(false).find("sync_offer")->as_bool());
  EXPECT_FALSE(db.json(Query::of(QueryKind::Settings)).find("sync_offer")->as_bool());
}

}  // namespace
}  // namespace bx::read
