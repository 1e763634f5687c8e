/*
 * Runs each account transition against a small store and checks both the returned or changed
 * SyncMeta and the rows left in the database. A test seeds rows, operations and metadata inside a
 * block whose StoreGuard is released at its end, because the transition takes the store lock
 * itself; a new guard is then taken to read the result. The fixtures pair rows that must survive
 * with near twins that must not, so each filter or rewrite shows in one expected text.
 */
#include "store/account_transitions.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "store/device_keys.h"
#include "store/key_values.h"
#include "store/members_cache.h"
#include "store/op_test_support.h"
#include "store/receipts.h"
#include "store/row_test_support.h"

namespace bx::store {
namespace {

using json::Value;
using testing::make_row;
using testing::rows_text;

// The extra fields are set after list_id, so a caller can add columns to the row or replace the
// list.
Row in_list(EntityKind kind, std::string id, std::string list, FieldMap more = {}) {
  Row r = make_row(kind, std::move(id), {{"list_id", Value(std::move(list))}});
  for (const json::Member& m : more) r.fields.set(m.key, m.value);
  return r;
}
Row under(EntityKind kind, std::string id, std::string task_id) {
  return make_row(kind, std::move(id), {{"task_id", Value(std::move(task_id))}});
}

// Keeps the upload's order and puts a space after each row, so expected texts end with a space.
std::string upload_rows(const Upload& u) {
  std::string out;
  for (const WireRow& w : u.rows) out += w.entity + ":" + w.id + " ";
  return out;
}

TEST(AccountTransitions, UploadTakesTheUsersOwnLiveRows) {
  SharedStore h = testing::memory_handle();
  {
    StoreGuard g = h->lock();
    // List O gets no stream further down, so this also covers a list that counts as the user's own
    // because nothing says otherwise.
    Row list = make_row(EntityKind::List, "O", {{"title", Value("Own")}});
    list.extra.set("theme", Value("blue"));
    // This task carries one field to drop (ask_state), one to fetch from its extras (start_date)
    // and a field version to reset.
    Row t1 = in_list(EntityKind::Task, "o1", "O", {{"title", Value("t")}, {"ask_state", Value("open")}});
    t1.extra.set("start_date", Value("2024-05-01"));
    t1.fv["title"] = {3, "h"};
    // Each row that must stay out fails for a different reason: V and v1 by the viewer role, od as
    // deleted, s2 and tl through task v1, ln and the home by kind.
    testing::put_rows(g.conn(), {make_row(EntityKind::Group, "g"), list, make_row(EntityKind::List, "V"),
                                 make_row(EntityKind::Label, "lb", {{"name", Value("x")}}), t1,
                                 in_list(EntityKind::Task, "v1", "V"),
                                 testing::tombstone(in_list(EntityKind::Task, "od", "O")),
                                 under(EntityKind::Step, "s1", "o1"), under(EntityKind::Step, "s2", "v1"),
                                 under(EntityKind::TaskLabel, "tl", "v1"),
                                 make_row(EntityKind::Attachment, "at", {{"task_id", Value("o1")}, {"name", Value()}}),
                                 under(EntityKind::Link, "ln", "o1"), make_row(EntityKind::Home, "O")});
    // Seeds one operation and the synced settings, so that finding neither afterwards shows they
    // were cleared.
    ASSERT_TRUE(commit_statements(g.conn(), {insert_op(testing::op("op", OpKind::Set, "task", "o1")),
                                             put_device_value("sync.settings", Value::object())}));
  }
  // This meta is never stored before the call; the reset works on the object it is given.
  SyncMeta meta;
  meta.account_state = AccountState::Confirm;
  meta.account = AccountCounts{"has_data", 1, 2};
  meta.streams["V"] = SyncStream{"V", "e", std::nullopt, true, MemberRole::Viewer};
  ASSERT_TRUE(reset_for_upload(*h, meta, "  Laptop \n"));

  ASSERT_TRUE(meta.upload);
  // The order matters beyond this line, since the checks below reach the list, the task and the
  // attachment as rows 1, 3 and 5.
  EXPECT_EQ(upload_rows(*meta.upload), "group:g list:O label:lb task:o1 step:s1 attachment:at ");
  EXPECT_EQ(meta.upload->expected_state, "has_data");
  EXPECT_EQ(meta.upload->name_suffix, "Laptop");
  EXPECT_EQ(meta.upload->upload_id.size(), 36u);
  EXPECT_EQ(meta.account_state, AccountState::Uploading);
  const FieldMap& task_fields = meta.upload->rows[3].fields;
  EXPECT_FALSE(task_fields.contains("ask_state"));
  EXPECT_FALSE(task_fields.contains("created_at"));  // a local column
  // Falling back to a null value makes a missing start_date fail the comparison instead of
  // dereferencing a null pointer.
  EXPECT_EQ(json::to_string(task_fields.find("start_date") ? *task_fields.find("start_date") : Value()),
            "\"2024-05-01\"");
  EXPECT_EQ(json::to_string(*meta.upload->rows[1].fields.find("theme")), "\"blue\"");
  // The attachment was stored with a null name, and null attachment fields are left out of the
  // upload.
  EXPECT_FALSE(meta.upload->rows[5].fields.contains("name"));

  StoreGuard g = h->lock();
  auto stored = load_sync_meta(g.conn());
  ASSERT_TRUE(stored);
  // Equality with the stored meta shows that the upload and the new state were written by the same
  // call that changed `meta` in memory.
  EXPECT_EQ(*stored, meta);
  EXPECT_EQ(rows_text(g.conn(), "SELECT count(*) FROM oplog", "-"), "0");
  EXPECT_EQ(rows_text(g.conn(), "SELECT key FROM device WHERE key = 'sync.settings'", "-"), "");
  EXPECT_EQ(rows_text(g.conn(), "SELECT fv FROM tasks WHERE id = 'o1'", "-"), "{}");
}

// With no account counts in the meta and a name of nothing but white space, both fallbacks apply.
// The empty store also shows that an upload without rows is accepted.
TEST(AccountTransitions, UploadNameAndStateDefaults) {
  SharedStore h = testing::memory_handle();
  SyncMeta meta;
  ASSERT_TRUE(reset_for_upload(*h, meta, " \t "));
  EXPECT_EQ(meta.upload->name_suffix, "Device");
  EXPECT_EQ(meta.upload->expected_state, "empty");
  EXPECT_TRUE(meta.upload->rows.empty());
}

TEST(AccountTransitions, DetachKeepsTheDataAndDropsTheAccount) {
  SharedStore h = testing::memory_handle();
  {
    StoreGuard g = h->lock();
    // The state is a local value, not a field, so it goes into `local`. Passing nullopt leaves it
    // unset, which covers the NULL branch of the detach update.
    auto attachment = [](std::string id, std::optional<std::string> state) {
      Row r = under(EntityKind::Attachment, std::move(id), "p");
      if (state) r.local.set("state", Value(*state));
      return r;
    };
    // Starred in its own row but without a personal row, so the fold must take the star away.
    Row starred = in_list(EntityKind::Task, "q", "O", {{"is_starred", Value(true)}});
    // The personal rows differ from the shared ones in every folded value, so the result shows
    // which side won.
    testing::put_rows(
        g.conn(),
        {make_row(EntityKind::List, "O", {{"group_id", Value("g0")}, {"position", Value("a0")}}),
         make_row(EntityKind::List, "V"),
         in_list(EntityKind::Task, "p", "O", {{"assignee_user_id", Value("u2")}, {"ask_state", Value("open")}}),
         starred, in_list(EntityKind::Task, "v1", "V"),
         make_row(EntityKind::TaskPersonal, "tp", {{"task_id", Value("p")}, {"is_starred", Value(true)},
                                                   {"reminder_at", Value("2024-01-02T08:00:00.000Z")},
                                                   {"reminder_on", Value(true)}}),
         make_row(EntityKind::ListPersonal, "lp", {{"list_id", Value("O")}, {"group_id", Value("g1")},
                                                  {"position", Value("b0")}}),
         attachment("a1", "uploaded"), attachment("a2", std::nullopt), attachment("a3", "remote"),
         attachment("a4", "local"), make_row(EntityKind::Label, "lb", {}, {{"name", {2, "h"}}})});
    ListMember m{"u2", "Bo", MemberRole::Editor, "2024", "e"};
    ASSERT_TRUE(commit_statements(g.conn(), replace_members_statements("O", std::span(&m, 1))));
    // Here both lists have streams: O is folded as owned, and V is purged because the user only
    // views it.
    SyncMeta meta;
    meta.account_state = AccountState::Synced;
    meta.streams["O"] = SyncStream{"O", "o", std::nullopt, true, MemberRole::Owner};
    meta.streams["V"] = SyncStream{"V", "v", std::nullopt, true, MemberRole::Viewer};
    ASSERT_TRUE(commit_with_meta(g.conn(), meta, {insert_op(testing::op("op", OpKind::Set, "task", "p")),
                                                  put_device_value("sync.settings", Value::object())}));
  }
  auto detached = detach_from_account(*h);
  ASSERT_TRUE(detached);
  EXPECT_EQ(*detached, default_sync_meta());

  StoreGuard g = h->lock();
  Connection& c = g.conn();
  // V is gone, and O has moved from g0 and a0 to the personal g1 and b0.
  EXPECT_EQ(rows_text(c, "SELECT id, group_id, position FROM lists ORDER BY id", "-"), "O,g1,b0");
  // Columns are joined by commas, rows by bars, and NULL prints as the dash passed in. Task p took
  // its star and reminder from tp and lost its assignee and question; q fell back to 0.
  EXPECT_EQ(rows_text(c, "SELECT id, is_starred, reminder_at, reminder_on, assignee_user_id, ask_state FROM tasks "
                         "ORDER BY id", "-"),
            "p,1,2024-01-02T08:00:00.000Z,1,-,-|q,0,-,0,-,-");
  // One attachment for each case: uploaded turns local, unset and remote turn missing, and local
  // stays.
  EXPECT_EQ(rows_text(c, "SELECT id, state FROM attachments ORDER BY id", "-"), "a1,local|a2,missing|a3,missing|a4,local");
  for (const char* sql : {"SELECT id FROM task_personal", "SELECT id FROM list_personal",
                          "SELECT user_id FROM list_members_cache", "SELECT op_id FROM oplog WHERE error IS NULL",
                          "SELECT key FROM device WHERE key = 'sync.settings'", "SELECT * FROM sync_streams"})
    EXPECT_EQ(rows_text(c, sql, "-"), "") << sql;
  // The label belongs to no list, so this shows that versions are reset outside the folded lists
  // as well.
  EXPECT_EQ(rows_text(c, "SELECT fv FROM labels", "-"), "{}");
  EXPECT_EQ(rows_text(c, "SELECT account_state FROM sync_meta", "-"), "anonymous");
}

// Builds a maker that either fails or returns a small dataset with a value for each case of the
// wipe. The label has no fields, so any it ends up with must come from the kind's defaults.
FreshDatasetMaker fake_fresh(bool fail = false) {
  return [fail](ids::IdSource& ids) -> StoreResult<FreshDataset> {
    if (fail) return err(StoreError::position("position range"));
    FreshDataset d;
    d.rows.push_back(make_row(EntityKind::List, ids.new_entity_id(), {{"title", Value("Inbox")}, {"kind", Value("inbox")}}));
    d.rows.push_back(make_row(EntityKind::Label, "lbl"));
    d.settings = {{"import_card_dismissed", Value(false)}, {"add_to_top", Value(false)}, {"star_to_top", Value(true)}};
    d.device = {{"theme", Value("system")}, {"reminder_prompt_seen", Value(false)}};
    return d;
  };
}

TEST(AccountTransitions, ResetWipesToAFreshDataset) {
  SharedStore h = testing::memory_handle();
  {
    StoreGuard g = h->lock();
    testing::put_rows(g.conn(), {make_row(EntityKind::List, "L"), make_row(EntityKind::Task, "t")});
    SyncMeta meta;
    meta.account_state = AccountState::Synced;
    meta.pending_join_token = "tok";
    // The settings cover a kept one holding a value, a dropped one holding false, one holding
    // null, and one (show_all) that the fresh dataset does not mention.
    ASSERT_TRUE(commit_with_meta(g.conn(), meta,
                                 {put_setting("import_card_dismissed", Value(true)), put_setting("add_to_top", Value(false)),
                                  put_setting("star_to_top", Value()), put_setting("show_all", Value(true)),
                                  put_device_value("theme", Value("dark")), put_device_value("pending_sign_in", Value(1)),
                                  put_receipt("r", "{}", 5), insert_op(testing::op("op", OpKind::Set, "task", "t"))}));
  }
  // A failure changes nothing.
  auto failed = reset_local_store(*h, fake_fresh(true));
  ASSERT_FALSE(failed);
  // The maker's own error comes back as text, with its kind in front of the message.
  EXPECT_EQ(failed.error(), "position: position range");
  {
    // The guard sits in a block of its own so that the lock is free again for the second reset.
    StoreGuard g = h->lock();
    EXPECT_EQ(rows_text(g.conn(), "SELECT count(*) FROM tasks", "-"), "1");
  }

  auto reset = reset_local_store(*h, fake_fresh());
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, default_sync_meta());
  StoreGuard g = h->lock();
  Connection& c = g.conn();
  EXPECT_EQ(rows_text(c, "SELECT kind, title FROM lists", "-"), "inbox,Inbox");
  EXPECT_EQ(rows_text(c, "SELECT id, color FROM labels", "-"), "lbl,default");  // the kind's defaults under its fields
  EXPECT_EQ(rows_text(c, "SELECT count(*) FROM tasks", "-"), "0");
  // Kept, dropped because it held a value, and written again with its default.
  EXPECT_EQ(rows_text(c, "SELECT id, value FROM settings ORDER BY id", "-"),
            "import_card_dismissed,true|star_to_top,true");
  // "dark" outlives the default "system", pending_sign_in is dropped, and reminder_prompt_seen had
  // no value before, so it gets its default. The sync.engine row comes from neither the values put
  // above nor the fresh dataset.
  EXPECT_EQ(rows_text(c, "SELECT key, value FROM device ORDER BY key", "-"),
            "reminder_prompt_seen,false|sync.engine,{\"older\":null,\"history\":{}}|theme,\"dark\"");
  for (const char* sql : {"SELECT * FROM oplog", "SELECT * FROM request_receipts", "SELECT * FROM sync_streams"})
    EXPECT_EQ(rows_text(c, sql, "-"), "") << sql;
}

// A wipe keeps the theme, the first-run record and the reminder prompt's
// mark of this machine, and drops every other device value.
TEST(AccountTransitions, AWipeKeepsOnlyTheDevicesOwnChoices) {
  SharedStore h = testing::memory_handle();
  {
    StoreGuard g = h->lock();
    std::vector<Statement> puts;
    // Every key in the device key table gets a value, and "unlisted" stands for one the table does
    // not know.
    for (const DeviceKeyRow& r : kDeviceKeys) puts.push_back(put_device_value(r.key, Value(1)));
    puts.push_back(put_device_value("unlisted", Value(1)));
    ASSERT_TRUE(commit_statements(g.conn(), std::move(puts)));
  }
  // An empty dataset brings no defaults, so a key found afterwards was kept and not written again.
  ASSERT_TRUE(reset_local_store(*h, [](ids::IdSource&) -> StoreResult<FreshDataset> { return FreshDataset{}; }));
  StoreGuard g = h->lock();
  // Marking another device key as kept changes this expected text. sync.engine is filtered out
  // because it is present after a reset whatever the wipe keeps.
  EXPECT_EQ(rows_text(g.conn(), "SELECT key, value FROM device WHERE key <> 'sync.engine' ORDER BY key", "-"),
            "onboarding,1|reminder_prompt_seen,1|theme,1");
}

}  // namespace
}  // namespace bx::store
