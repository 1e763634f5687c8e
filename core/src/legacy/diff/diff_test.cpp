/*
 * Runs the comparison on small data sets and checks what it leaves in the state. The helpers lay
 * down server rows from JSON, and ops_text turns each operation into one line, so that order, ids,
 * fields and base versions are compared together. Ids come from a sequential source, so the
 * expected texts also fix how many ids are drawn and when.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "legacy/diff/diff.h"
#include "legacy/testing.h"

namespace bx::legacy {
namespace {

using testing::parse_or_abort;
using testing::SeqIds;

store::FieldMap fields(const char* json) { return store::FieldMap::from_value(parse_or_abort(json)); }

void shadow(LegacySyncState& s, const char* entity, const char* id, const char* json) {
  // The key must have the form that the comparison looks up, or the row would count as missing and
  // also as gone.
  s.shadow.insert(std::string(entity) + ":" + id, ShadowRow{entity, id, fields(json)});
}

std::vector<std::string> ops_text(const std::vector<LegacyOutboxOp>& ops, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < ops.size(); ++i) {
    const LegacyOutboxOp& op = ops[i];
    std::string base;
    // A base version prints as title=4; and an operation without any ends in a blank.
    for (const auto& [k, v] : op.base_versions) base += k + "=" + std::to_string(v) + ";";
    out.push_back(op.op_id + " " + op.kind + " " + op.entity + ":" + op.entity_id + " " +
                  json::to_string(op.fields.to_value()) + " " + base);
  }
  return out;
}

LegacyTask task(std::string id, std::string list_id, std::string title) {
  LegacyTask t;
  t.id = std::move(id);
  t.list_id = std::move(list_id);
  t.title = std::move(title);
  return t;
}

TEST(LegacyDiff, OperationsBringTheServerRowsToTheLocalOnes) {
  Project p;
  p.lists = {legacy_inbox_list("in"), {std::nullopt, "L", "New", "user", std::nullopt, 1}};
  p.tasks = {task("T", "L", "Same")};
  p.tasks[0].labels = {"x"};
  p.today = {{"T", "2024-03-01"}};

  LegacySyncState s = new_sync_meta_record();
  s.meta.account_state = store::AccountState::Synced;
  // The label's name and its pair with T are known, so both keep their ids, X1 and TL. T's day has
  // no entry here and takes a fresh id.
  s.label_names.insert("X1", "x");
  s.member_ids.insert("task_label:T|X1", "TL");
  s.member_ids.insert("today_entry:T2|2024-01-01", "TE");
  s.member_ids.insert("task_label:T2|null", "TL2");
  s.versions.insert("list:L", {{"title", 4}, {"kind", 2}});
  s.outbox.push_back({"old", "task", "T", "set", {}, {}});
  shadow(s, "list", "in", R"({"title":"Inbox","kind":"inbox","group_id":null,"position":"a0"})");
  // Differs in title and in kind; the set expected below carries the title alone.
  shadow(s, "list", "L", R"({"title":"Old","kind":"decision","group_id":null,"position":"a1"})");
  shadow(s, "task", "T", R"({"list_id":"L","title":"Same","note":"","is_starred":false,"is_done":false,)"
                         R"("reminder_on":false,"position":"a0"})");
  shadow(s, "label", "X1", R"({"name":"x"})");
  // The stored pair names another label than X1, so it is added again under its id.
  shadow(s, "task_label", "TL", R"({"task_id":"T","label_id":"OTHER"})");
  // Server rows gone locally.
  shadow(s, "list", "LL", R"({"title":"Gone list","kind":"user"})");
  shadow(s, "task", "T2", R"({"list_id":"LL"})");
  shadow(s, "step", "S1", R"({"task_id":"T2"})");
  shadow(s, "label", "L9", R"({"name":"kept"})");
  // Has no label_id, which the remove operation shows as null and the member key as the text null.
  shadow(s, "task_label", "TL2", R"({"task_id":"T2"})");
  shadow(s, "today_entry", "TE", R"({"task_id":"T2","local_date":"2024-01-01"})");

  SeqIds ids;
  auto n = diff_legacy_project(s, p, ids, "Europe/Paris");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 8u);
  // id-1 went to the new Today entry while the rows were built, so operations start at id-2.
  // Starting from index 1 skips the one already waiting.
  EXPECT_EQ(ops_text(s.outbox, 1),
            (std::vector<std::string>{
                R"(id-2 set list:L {"title":"New"} title=4;)",
                R"(id-3 add task_label:TL {"task_id":"T","label_id":"X1"} )",
                R"(id-4 add today_entry:id-1 {"added_tz":"Europe/Paris","task_id":"T","local_date":"2024-03-01","position":"a0"} )",
                R"(id-5 remove today_entry:TE {"task_id":"T2","local_date":"2024-01-01"} )",
                R"(id-6 remove task_label:TL2 {"task_id":"T2","label_id":null} )",
                R"(id-7 delete step:S1 {} )",
                R"(id-8 delete task:T2 {} )",
                R"(id-9 delete list:LL {} )",
            }));
  EXPECT_EQ(s.outbox[0].op_id, "old");

  std::vector<std::string> members;
  for (const auto& [k, v] : s.member_ids) members.push_back(k + "=" + v);
  EXPECT_EQ(members, (std::vector<std::string>{"task_label:T|X1=TL", "today_entry:T|2024-03-01=id-1"}));

  std::vector<std::string> shadow_keys;
  for (const auto& [k, v] : s.shadow) shadow_keys.push_back(k);
  // L9 comes last: kept server rows are put in after the local ones.
  EXPECT_EQ(shadow_keys, (std::vector<std::string>{"list:in", "list:L", "label:X1", "task:T", "task_label:TL",
                                                   "today_entry:id-1", "label:L9"}));
  EXPECT_EQ(json::to_string(s.shadow.find("list:L")->fields.to_value()),
            R"({"title":"New","kind":"user","group_id":null,"position":"a1"})");
}

TEST(LegacyDiff, TheLocalInboxTakesTheServersId) {
  const auto run = [](std::vector<LegacyList> lists) {
    Project p;
    p.lists = std::move(lists);
    p.tasks = {task("T", "loc", "In the inbox")};
    p.sorts = {{"loc", "due", false}};
    LegacySyncState s = new_sync_meta_record();
    // Stands before the inbox so that picking the first list instead of the first inbox would fail
    // the test.
    shadow(s, "list", "other", R"({"kind":"user"})");
    shadow(s, "list", "srv", R"({"title":"Inbox","kind":"inbox","group_id":null,"position":"a0"})");
    SeqIds ids;
    EXPECT_TRUE(diff_legacy_project(s, p, ids, "UTC"));
    return std::make_pair(std::move(p), std::move(s));
  };

  auto [p, s] = run({legacy_inbox_list("loc")});
  EXPECT_EQ(p.lists[0].id, "srv");
  EXPECT_EQ(p.tasks[0].list_id, "srv");
  EXPECT_EQ(p.sorts[0].list_id, "srv");
  // After the rename the local inbox equals its shadow row, so no operation is about it; a task's
  // list_id does not contain this text.
  for (const std::string& op : ops_text(s.outbox)) EXPECT_EQ(op.find("list:srv"), std::string::npos) << op;

  // A user list already holds srv, so the inbox keeps loc.
  auto [blocked, s2] = run({legacy_inbox_list("loc"), {std::nullopt, "srv", "Mine", "user", std::nullopt, 1}});
  EXPECT_EQ(blocked.lists[0].id, "loc");
  EXPECT_EQ(blocked.tasks[0].list_id, "loc");
}

}  // namespace
}  // namespace bx::legacy
