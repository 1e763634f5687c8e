#include "store/tombstones.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "hlc/iso_time.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kNow = 1'700'000'000'000;

std::string ago(int64_t ms) { return hlc::format_iso_time_ms(kNow - ms); }

Statement tombstone(EntityKind k, std::string id, std::string deleted_at) {
  return {SqlText("INSERT OR REPLACE INTO " + std::string(entity_table(k)) + " (id, deleted_at) VALUES (?, ?)"),
          {SqlValue::text(std::move(id)), SqlValue::text(std::move(deleted_at))}};
}

Statement op(std::string op_id, EntityKind k, std::string entity_id, std::string state) {
  return {"INSERT INTO oplog (op_id, entity, entity_id, kind, hlc, state, created_at) VALUES (?, ?, ?, 'delete', '', ?, 0)",
          {SqlValue::text(std::move(op_id)), SqlValue::text(std::string(entity_kind_name(k))),
           SqlValue::text(std::move(entity_id)), SqlValue::text(std::move(state))}};
}

bool exists(Connection& c, EntityKind k, std::string_view id) {
  const SqlValue p[] = {SqlValue::text(std::string(id))};
  auto q = c.query("SELECT 1 FROM " + std::string(entity_table(k)) + " WHERE id = ?1", p);
  EXPECT_TRUE(q);
  auto more = q->next();
  return more && *more;
}

// Every SQL text SQLite starts on the connection.
TEST(PurgeTombstones, NineStatementsChildrenFirst) {
  const auto st = purge_tombstones(kNow);
  ASSERT_EQ(st.size(), 9u);
  EXPECT_EQ(st[0].sql.view(),
            "DELETE FROM steps WHERE deleted_at IS NOT NULL AND deleted_at < ?1 AND NOT EXISTS (SELECT 1 FROM oplog "
            "WHERE entity = ?2 AND entity_id = steps.id AND state != 'dead')");
  const char* tables[] = {"steps", "task_labels", "today_entries", "links", "attachments",
                          "tasks", "labels",      "lists",         "groups"};
  const char* kinds[] = {"step", "task_label", "today_entry", "link", "attachment", "task", "label", "list", "group"};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(st[i].sql.view().substr(0, 12 + std::string_view(tables[i]).size() + 1),
              "DELETE FROM " + std::string(tables[i]) + " ");
    EXPECT_EQ(st[i].params, (std::vector<SqlValue>{SqlValue::text("2023-10-15T22:13:20.000Z"), SqlValue::text(kinds[i])}));
  }
  // The cut-off saturates at the earliest instant.
  EXPECT_EQ(tombstone_cutoff(std::numeric_limits<int64_t>::min() + 5),
            hlc::format_iso_time_ms(std::numeric_limits<int64_t>::min()));
}

TEST(PurgeTombstones, GoesWhenOldAndNoLiveOperationNeedsIt) {
  struct Case {
    EntityKind kind;
    const char* id;
    std::string deleted_at;
    const char* op_state;  // nullptr: no operation
    bool purged;
  };
  const Case cases[] = {
      {EntityKind::Task, "dead-op", ago(31 * kDay), "dead", true},
      {EntityKind::Task, "pending-op", ago(31 * kDay), "pending", false},
      {EntityKind::Task, "inflight-op", ago(31 * kDay), "inflight", false},
      {EntityKind::Task, "young", ago(29 * kDay), nullptr, false},
      {EntityKind::Task, "at-cut-off", tombstone_cutoff(kNow), nullptr, false},
      {EntityKind::Task, "just-before", ago(30 * kDay + 1), nullptr, true},
      // An operation of another kind with the same id holds nothing.
      {EntityKind::Label, "other-kind-op", ago(40 * kDay), nullptr, true},
      {EntityKind::Step, "step-of-live-task", ago(31 * kDay), nullptr, true},
      {EntityKind::Group, "g", ago(31 * kDay), nullptr, true},
      {EntityKind::List, "old-list", ago(31 * kDay), nullptr, true},
      // An inbox given up for another stays to redirect tasks that arrive in
      // it, as long as the server keeps it.
      {EntityKind::List, "given-up-inbox", ago(400 * kDay), nullptr, false},
      {EntityKind::Home, "home", ago(400 * kDay), nullptr, false},
      {EntityKind::TaskPersonal, "tp", ago(400 * kDay), nullptr, false},
      {EntityKind::ListPersonal, "lp", ago(400 * kDay), nullptr, false},
      {EntityKind::ListNotificationPref, "lnp", ago(400 * kDay), nullptr, false},
  };
  Connection c = testing::current_memory_store();
  std::vector<Statement> setup = {
      {"INSERT INTO tasks (id, title) VALUES ('live-task', 'x')", {}},
      op("o-label", EntityKind::Task, "other-kind-op", "pending"),
      {"INSERT INTO settings (id, value, deleted_at) VALUES ('s', '1', '2000-01-01T00:00:00.000Z')", {}},
  };
  for (const Case& k : cases) {
    setup.push_back(tombstone(k.kind, k.id, k.deleted_at));
    if (k.op_state) setup.push_back(op(std::string("o-") + k.id, k.kind, k.id, k.op_state));
  }
  ASSERT_TRUE(commit_statements(c, std::move(setup)));
  ASSERT_TRUE(commit_statements(c, {{"UPDATE steps SET task_id = 'live-task'", {}},
                                    {"UPDATE lists SET kind = 'inbox' WHERE id = 'given-up-inbox'", {}}}));

  ASSERT_TRUE(commit_statements(c, purge_tombstones(kNow)));
  for (const Case& k : cases) EXPECT_EQ(exists(c, k.kind, k.id), !k.purged) << k.id;
  EXPECT_TRUE(exists(c, EntityKind::Task, "live-task"));
  auto q = c.query("SELECT count(*) FROM settings");
  ASSERT_TRUE(q && *q->next());
  EXPECT_EQ(q->row().column_int64(0), 1);
}

// A list held deleted stays while a live task in it waits on an operation
// (a create or move not answered yet, or refused and not resolved): the
// task shows nowhere, and would show again, in no list, without it. Once
// nothing of the task waits, the list goes, by the whole purge or the
// watch's delete by key alike.
TEST(PurgeTombstones, AListStaysWhileATaskInItWaits) {
  struct Case {
    const char* list;
    const char* task_deleted_at;  // nullptr: live
    const char* op_state;         // of an operation on the task; nullptr: none
    bool purged;
  };
  const Case cases[] = {
      {"pending", nullptr, "pending", false}, {"refused", nullptr, "dead", false},
      {"no-op", nullptr, nullptr, true},      {"task-deleted", "2000-01-01T00:00:00.000Z", "pending", true},
  };
  for (const bool watched : {false, true}) {
    Connection c = testing::current_memory_store();
    std::vector<Statement> setup;
    for (const Case& k : cases) {
      const std::string task = std::string("t-") + k.list;
      setup.push_back(tombstone(EntityKind::List, k.list, ago(31 * kDay)));
      setup.push_back({"INSERT INTO tasks (id, list_id, deleted_at) VALUES (?, ?, ?)",
                       {SqlValue::text(task), SqlValue::text(k.list),
                        k.task_deleted_at ? SqlValue::text(k.task_deleted_at) : SqlValue()}});
      if (k.op_state) setup.push_back(op("o-" + task, EntityKind::Task, task, k.op_state));
    }
    ASSERT_TRUE(commit_statements(c, std::move(setup)));
    TombstoneWatch w;
    // The watch's purge, or the whole one.
    const auto purge = [&]() -> bool {
      if (!watched) return static_cast<bool>(commit_statements(c, purge_tombstones(kNow)));
      auto due = w.due_purge(c, kNow);
      return due && static_cast<bool>(commit_statements(c, std::move(*due)));
    };
    ASSERT_TRUE(purge());
    for (const Case& k : cases) EXPECT_EQ(exists(c, EntityKind::List, k.list), !k.purged) << k.list << watched;
    // The refused create resolved: the task and its operation go, and so
    // does the list.
    ASSERT_TRUE(commit_statements(c, {{"DELETE FROM tasks WHERE id = 't-refused'", {}},
                                      {"DELETE FROM oplog WHERE entity_id = 't-refused'", {}}}));
    ASSERT_TRUE(purge());
    EXPECT_FALSE(exists(c, EntityKind::List, "refused")) << watched;
    EXPECT_TRUE(exists(c, EntityKind::List, "pending")) << watched;
  }
}

TEST(TombstoneWatch, ReadsTheStoreOnceThenNothingWhileNoTombstoneIsOldEnough) {
  Connection c = testing::current_memory_store();
  ASSERT_TRUE(commit_statements(c, {tombstone(EntityKind::Task, "t", ago(0))}));
  TombstoneWatch w;
  auto first = w.due_purge(c, kNow);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());

  testing::StatementTrace trace(c);
  for (int64_t d = 1; d < 30; ++d) {
    auto later = w.due_purge(c, kNow + d * kDay);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->empty());
  }
  EXPECT_TRUE(trace.texts.empty());

  // Past thirty days the whole purge is due, and the next call reads again.
  auto due = w.due_purge(c, kNow + 30 * kDay + 1);
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, purge_tombstones(kNow + 30 * kDay + 1));
  ASSERT_TRUE(commit_statements(c, std::move(*due)));
  EXPECT_FALSE(exists(c, EntityKind::Task, "t"));
  auto after = w.due_purge(c, kNow + 31 * kDay);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  EXPECT_FALSE(trace.texts.empty());
}

TEST(TombstoneWatch, NotedAndHeldTombstones) {
  Connection c = testing::current_memory_store();
  ASSERT_TRUE(commit_statements(c, {tombstone(EntityKind::Step, "held", ago(40 * kDay)),
                                    op("o1", EntityKind::Step, "held", "pending")}));
  TombstoneWatch w;
  // A held tombstone old enough is asked for by its key; it stays while its
  // operation is live.
  auto held = w.due_purge(c, kNow);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ(held->front().params.back(), SqlValue::text("held"));
  ASSERT_TRUE(commit_statements(c, std::move(*held)));
  EXPECT_TRUE(exists(c, EntityKind::Step, "held"));

  // Settled in the same transaction as the purge: it goes there and then.
  auto next = w.due_purge(c, kNow + 1);
  ASSERT_TRUE(next);
  std::vector<Statement> commit = {{"UPDATE oplog SET state = 'dead' WHERE op_id = 'o1'", {}}};
  for (Statement& s : *next) commit.push_back(std::move(s));
  ASSERT_TRUE(commit_statements(c, std::move(commit)));
  EXPECT_FALSE(exists(c, EntityKind::Step, "held"));

  // A tombstone written with an old time (a remote delete) is noted before
  // the commit asks.
  w.note_row(Row{.id = "remote", .deleted_at = ago(35 * kDay), .kind = EntityKind::List});
  auto noted = w.due_purge(c, kNow + 2);
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->size(), 9u);
  std::vector<Statement> remote = {tombstone(EntityKind::List, "remote", ago(35 * kDay))};
  for (Statement& s : *noted) remote.push_back(std::move(s));
  ASSERT_TRUE(commit_statements(c, std::move(remote)));
  EXPECT_FALSE(exists(c, EntityKind::List, "remote"));

  // Written behind the watch's back: found after invalidate().
  ASSERT_TRUE(commit_statements(c, {tombstone(EntityKind::Label, "unnoted", ago(50 * kDay))}));
  auto missed = w.due_purge(c, kNow + 3);
  ASSERT_TRUE(missed);
  w.invalidate();
  auto found = w.due_purge(c, kNow + 3);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 9u);
}

// A rider takes the live rows its filter keeps from the rescan's pass over
// the tasks table; the tombstones come out as without it, and a watch that
// reads nothing serves no rider.
TEST(TombstoneWatch, ARiderTakesLiveRowsFromTheSamePass) {
  Connection c = testing::current_memory_store();
  ASSERT_TRUE(commit_statements(
      c, {tombstone(EntityKind::Task, "old", ago(40 * kDay)), tombstone(EntityKind::Step, "s", ago(40 * kDay)),
          {"INSERT INTO tasks (id, title, is_starred) VALUES ('a', 'A', 1), ('b', 'B', 0), ('c', 'C', 1)", {}},
          {"UPDATE tasks SET is_starred = 1 WHERE id = 'old'", {}}}));
  std::vector<std::string> seen;
  RescanRider rider{EntityKind::Task, "title, id", "is_starred = 1",
                    [&](const ResultRow& r, int first) { seen.push_back(std::string(r.column_bytes(first))); }};
  TombstoneWatch w;
  auto purge = w.due_purge(c, kNow, &rider);
  ASSERT_TRUE(purge);
  EXPECT_TRUE(rider.served);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(*purge, purge_tombstones(kNow));
  ASSERT_TRUE(commit_statements(c, std::move(*purge)));
  EXPECT_FALSE(exists(c, EntityKind::Task, "old"));
  ASSERT_TRUE(w.due_purge(c, kNow));

  RescanRider unserved{EntityKind::Task, "title", "1", [&](const ResultRow&, int) { seen.push_back("again"); }};
  ASSERT_TRUE(w.due_purge(c, kNow, &unserved));
  EXPECT_FALSE(unserved.served);
  EXPECT_EQ(seen.size(), 2u);
}

// The watch against the literal purge: two stores take the same random
// commits (tombstones written with any age, rows restored, operations added,
// settled and killed, time moving on); one ends every commit with
// purge_tombstones, the other with what the watch asks for. They must hold
// the same rows after every commit.
TEST(TombstoneWatch, DeletesExactlyWhatThePurgeDeletes) {
  Connection literal = testing::current_memory_store();
  Connection watched = testing::current_memory_store();
  TombstoneWatch w;
  std::mt19937_64 rng(7);
  auto pick = [&](int64_t n) { return int64_t(rng() % uint64_t(n)); };
  const EntityKind kinds[] = {EntityKind::Task, EntityKind::Step, EntityKind::List, EntityKind::TodayEntry,
                              EntityKind::Home};
  int64_t now = kNow;
  int next_op = 0;
  std::vector<std::string> ops;
  auto snapshot = [](Connection& c) {
    std::string out;
    for (EntityKind k : kEntityKinds) {
      auto q = c.query("SELECT id, ifnull(deleted_at, '-') FROM " + std::string(entity_table(k)) + " ORDER BY id");
      while (q && *q->next()) out += std::string(q->row().column_bytes(0)) + "@" +
                                     std::string(q->row().column_bytes(1)) + ";";
    }
    return out;
  };
  for (int step = 0; step < 600; ++step) {
    now += pick(3 * kDay);
    std::vector<Statement> commit;
    for (int n = 1 + int(pick(3)); n > 0; --n) {
      const EntityKind k = kinds[pick(5)];
      const std::string id = "r" + std::to_string(pick(12));
      switch (pick(5)) {
        case 0:
        case 1: {
          const std::string at = hlc::format_iso_time_ms(now - pick(45 * kDay));
          commit.push_back(tombstone(k, id, at));
          if (k == EntityKind::List && id == "r0") commit.push_back({"UPDATE lists SET kind = 'inbox' WHERE id = 'r0'", {}});
          w.note_tombstone(at);
          break;
        }
        case 2:
          commit.push_back({SqlText("UPDATE " + std::string(entity_table(k)) + " SET deleted_at = NULL WHERE id = ?"),
                            {SqlValue::text(id)}});
          break;
        case 3:
          ops.push_back("o" + std::to_string(next_op++));
          commit.push_back(op(ops.back(), k, id, pick(2) ? "pending" : "inflight"));
          break;
        default:
          if (ops.empty()) break;
          commit.push_back({pick(2) ? SqlText("UPDATE oplog SET state = 'dead' WHERE op_id = ?")
                                    : SqlText("DELETE FROM oplog WHERE op_id = ?"),
                            {SqlValue::text(ops[size_t(pick(int64_t(ops.size())))])}});
      }
    }
    std::vector<Statement> a = commit;
    for (Statement& s : purge_tombstones(now)) a.push_back(std::move(s));
    ASSERT_TRUE(commit_statements(literal, std::move(a)));
    auto due = w.due_purge(watched, now);
    ASSERT_TRUE(due);
    for (Statement& s : *due) commit.push_back(std::move(s));
    ASSERT_TRUE(commit_statements(watched, std::move(commit)));
    ASSERT_EQ(snapshot(literal), snapshot(watched)) << "step " << step;
  }
}

TEST(TombstoneWatch, StoreErrorsReachTheCaller) {
  auto c = open_memory_store();
  ASSERT_TRUE(c);
  TombstoneWatch w;
  auto r = w.due_purge(*c, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_store_error(r.error()), "sqlite: no such table: steps");
}

}  // namespace
}  // namespace bx::store
