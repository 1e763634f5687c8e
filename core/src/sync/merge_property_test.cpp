// Random local edits, edits taken by the server, and random pages of remote
// changes to the same few tasks, interleaved at random, each page applied through the store. After
// every step the store must match a reference model of the merge rules
// written here from scratch: field by field by version counters, server
// values held while the user's edit is unsent, deletes by their own
// versions. A page applied a second time must change nothing, and an unsent
// local edit must never be overwritten. Each seed is reported on failure;
// BX_MERGE_SEED=<n> runs that seed alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "hlc/iso_time.h"
#include "json/writer.h"
#include "store/meta_commit.h"
#include "store/record.h"
#include "sync/apply_page.h"
#include "sync/merge_test_support.h"

namespace bx::sync {
namespace {

using json::Value;
using store::EntityKind;
using store::FieldVersion;
using store::RemoteChange;

// The fields that edits and pages touch at random. "list_id" also travels with each upsert, but
// without a version, so it never enters the model's values or versions.
constexpr std::string_view kFields[] = {"title", "note", "position"};
constexpr int kTasks = 4;  // t0..t2 exist at the start, t3 comes from the server
constexpr int kSeeds = 120;
constexpr int kSteps = 24;

// One entry of the model's "~held". The defaulted comparison lets check() compare whole maps at
// once.
struct Held {
  std::string value;
  int64_t ver;
  std::string hlc;
  bool operator==(const Held&) const = default;
};

// What the merge rules say one task row holds.
struct TaskModel {
  // Stays true once the row is stored, also while it is a tombstone: a delete sets deleted_at and
  // leaves this alone.
  bool exists = false;
  std::optional<std::string> deleted_at;
  std::map<std::string, std::string> values;  // fields of kFields that hold a text
  // Holds "deleted_at" as well as the kFields entries, since model_delete records the delete's own
  // version here.
  std::map<std::string, FieldVersion, std::less<>> fv;
  std::map<std::string, Held> held;
  std::map<std::string, std::string> pending;  // field -> the unsent local value
};

// The index must stay a single digit: the model functions read it back from the id's second
// character, so kTasks cannot exceed 10.
std::string task_id(int i) { return "t" + std::to_string(i); }

// One seed's run. Every step changes the store and the model side by side, each by its own route,
// and check() then compares the two; the model never reads its answers from the store.
class Scenario {
 public:
  // Starts store and model from the same rows. About half of the fields get a version from 0 to 2,
  // so the merge meets rows with full, partial and no version counters.
  explicit Scenario(uint64_t seed) : rng_(seed), handle_(store::testing::memory_handle()) {
    meta_.account_state = store::AccountState::Synced;
    store::StoreGuard g = handle_->lock();
    std::vector<store::Row> rows{testing::make_row(EntityKind::List, "L")};
    for (int i = 0; i < kTasks - 1; ++i) {
      TaskModel& m = tasks_[i];
      m.exists = true;
      store::Row r = testing::make_row(EntityKind::Task, task_id(i), {{"list_id", Value("L")}});
      for (std::string_view f : kFields) {
        const std::string v = "init" + std::to_string(pick(9));
        r.fields.set(f, Value(v));
        m.values[std::string(f)] = v;
        if (chance(0.5)) r.fv[std::string(f)] = m.fv[std::string(f)] = FieldVersion{int64_t(pick(3)), stamp()};
      }
      rows.push_back(std::move(r));
    }
    store::testing::put_rows(g.conn(), rows);
    // gtest's fatal assertions need a function returning void, which a constructor is not, so a
    // failed set-up ends the process.
    if (!store::commit_with_meta(g.conn(), meta_, {})) abort();
  }

  void step(int n) {
    // Each step has its own time, so a tombstone's deleted_at shows which step wrote it.
    now_ = testing::kNow + n * 1000;
    const double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (roll < 0.35) {
      local_edit(n);
    } else if (roll < 0.45) {
      edits_taken();
    } else {
      remote_page(n);
    }
    // Runs after a step that changed nothing, too, such as an edit with no live task to pick.
    check();
  }

 private:
  // `below` must be at least 1: with 0 the upper bound would wrap around to the largest size_t.
  size_t pick(size_t below) { return std::uniform_int_distribution<size_t>(0, below - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // Sixteen zero-padded hex digits, so text order equals number order; a draw of 4 gives 0x10000 +
  // 0x40000, "0000000000050000". There are just 40 different stamps, so equal ones do meet.
  std::string stamp() {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(0x10000 + pick(40) * 0x10000));
    return buf;
  }

  // Edits one field of a live task the way a user would: the new value in the row and an operation
  // in the log. The field's version stays as it was, since only server changes move it.
  void local_edit(int n) {
    std::vector<int> live;
    for (int i = 0; i < kTasks; ++i)
      if (tasks_[i].exists && !tasks_[i].deleted_at) live.push_back(i);
    if (live.empty()) return;
    const int i = live[pick(live.size())];
    const std::string field(kFields[pick(std::size(kFields))]);
    const std::string value = "local" + std::to_string(n);
    TaskModel& m = tasks_[i];

    store::StoreGuard g = handle_->lock();
    store::Row row = *store::testing::stored_row(g.conn(), EntityKind::Task, task_id(i));
    row.fields.set(field, Value(value));
    store::OpChange change{"task", task_id(i), {{field, Value(value)}}, {}, store::OpKind::Set};
    // The operation's base is the server version the edit was made on; a field without a version
    // gets no base entry.
    if (const auto v = m.fv.find(field); v != m.fv.end()) change.base[field] = v->second.version;
    auto ops = store::read_all_ops(g.conn());
    std::vector<store::Statement> st = store::record_op(*ops, std::span(&change, 1), g.ids(), {});
    // The row joins the operation's statements in one commit, so the log and the row cannot get
    // out of step.
    st.push_back(store::encode_row_upsert(row));
    ASSERT_TRUE(store::commit_statements(g.conn(), std::move(st)));
    m.values[field] = value;
    m.pending[field] = value;
  }

  // The server took a task's unsent edits: their operations leave the log
  // (as a push's settlement drops them), and the fields are free again.
  void edits_taken() {
    // May pick a task with nothing unsent, which changes nothing. Held values stay in the model:
    // they go when a later server value is taken or the row is deleted or revived.
    const int i = int(pick(kTasks));
    store::StoreGuard g = handle_->lock();
    ASSERT_TRUE(store::commit_statements(
        g.conn(), {{"DELETE FROM oplog WHERE entity_id = ?", {store::SqlValue::text(task_id(i))}}}));
    tasks_[i].pending.clear();
  }

  RemoteChange random_upsert(int i, int n, int k) {
    RemoteChange c = testing::upsert("task", task_id(i), {{"list_id", Value("L")}});
    std::vector<std::string_view> fields(std::begin(kFields), std::end(kFields));
    // The shuffle varies the order of the fields inside a change, which must not affect the
    // result.
    std::shuffle(fields.begin(), fields.end(), rng_);
    for (std::string_view f : fields) {
      if (!chance(0.6)) continue;
      c.fields.set(f, Value("r" + std::to_string(n) + "." + std::to_string(k)));
      // Version and stamp are drawn independently, so a value may carry either one, both or
      // neither.
      if (chance(0.7)) c.field_versions[std::string(f)] = int64_t(pick(7));
      if (chance(0.8)) c.field_hlc[std::string(f)] = stamp();
    }
    return c;
  }

  void remote_page(int n) {
    std::vector<RemoteChange> page;
    std::set<int> upserted;
    const size_t count = 1 + pick(3);
    // The first pass always adds a change, so the page is never empty. A later pass adds nothing
    // when it picks a task already deleted in this page and does not draw another delete.
    for (size_t k = 0; k < count; ++k) {
      const int i = int(pick(kTasks));
      if (chance(0.15) && !upserted.contains(i)) {
        // A page that both writes and deletes a row revives and deletes it
        // again when repeated, leaving another tombstone behind; pages here
        // delete only rows they do not write.
        page.push_back(testing::removal("task", task_id(i),
                                        chance(0.6) ? std::optional<int64_t>(int64_t(pick(7))) : std::nullopt,
                                        chance(0.8) ? stamp() : ""));
        deleted_in_page_.insert(i);
      } else if (!deleted_in_page_.contains(i)) {
        page.push_back(random_upsert(i, n, int(k)));
        upserted.insert(i);
      }
    }
    deleted_in_page_.clear();

    // The model: upserts in page order, then deletes.
    for (const RemoteChange& c : page)
      if (!store::change_is_delete(c)) model_upsert(c);
    for (const RemoteChange& c : page)
      if (store::change_is_delete(c)) model_delete(c);

    auto applied = apply_remote_page(*handle_, meta_, store::AnswerBatch{{}, page, "", now_, false}, std::nullopt, {});
    ASSERT_TRUE(applied) << applied.error();
    // Nothing has a reason to wait: list L is live throughout, each upsert names it, and the
    // user's edits here never delete.
    EXPECT_TRUE(meta_.parked.empty());
    const std::string once = dump();
    // Repeated at the same now_, so a rewritten tombstone time cannot differ by the clock alone.
    // The model saw the page once, so the check() that follows also tests the repeat.
    ASSERT_TRUE(apply_remote_page(*handle_, meta_, store::AnswerBatch{{}, page, "", now_, false}, std::nullopt, {}));
    EXPECT_EQ(dump(), once) << "the same page applied twice";
  }

  // Decides every field against the old state first and changes the model afterwards. A tombstone
  // counts as no row, so its versions do not compete with the server's.
  void model_upsert(const RemoteChange& c) {
    TaskModel& m = tasks_[c.entity_id[1] - '0'];
    const bool existing = m.exists && !m.deleted_at;
    std::vector<std::string> applied;
    std::map<std::string, Held> newly_held;
    for (const json::Member& f : c.fields) {
      const auto rv_it = c.field_versions.find(f.key);
      const std::optional<int64_t> rv = rv_it == c.field_versions.end() ? std::nullopt : std::optional(rv_it->second);
      std::optional<int64_t> lv;
      if (existing)
        if (const auto v = m.fv.find(f.key); v != m.fv.end()) lv = v->second.version;
      const auto h = c.field_hlc.find(f.key);
      const std::string stamp_of = h == c.field_hlc.end() ? "" : h->second;
      if (m.pending.contains(f.key)) {
        // A missing local version counts as 0 here: server version 1 is held, version 0 is not.
        if (rv && *rv > lv.value_or(0)) newly_held[f.key] = Held{f.value.as_string(), *rv, stamp_of};
        continue;
      }
      // An existing field needs a strictly higher server version: over a local 2, a 3 is taken,
      // while a 2 or an unversioned value is not. Stamps do not decide.
      if (!existing || m.fv.empty() || !lv || (rv && *rv > *lv)) applied.push_back(f.key);
    }
    if (!existing) {
      // A revived task starts empty: a note the tombstone had is gone unless this change brings
      // one.
      m = TaskModel{};
      m.exists = true;
    }
    for (const std::string& f : applied) {
      if (f != "list_id") m.values[f] = c.fields.find(f)->as_string();
      const auto rv = c.field_versions.find(f);
      if (rv == c.field_versions.end()) continue;
      const auto h = c.field_hlc.find(f);
      std::string stamp_of = h == c.field_hlc.end() ? "" : h->second;
      // A versioned value without a stamp keeps the field's earlier stamp: {2, "h"} taking version
      // 3 becomes {3, "h"}.
      if (stamp_of.empty())
        if (const auto prev = m.fv.find(f); prev != m.fv.end()) stamp_of = prev->second.hlc;
      m.fv[f] = FieldVersion{rv->second, stamp_of};
    }
    // A held value yields to a strictly higher version only; at equal versions the one held first
    // stays.
    for (auto& [f, held] : newly_held)
      if (const auto old = m.held.find(f); old == m.held.end() || old->second.ver < held.ver) m.held[f] = held;
    for (const std::string& f : applied) m.held.erase(f);
  }

  void model_delete(const RemoteChange& c) {
    TaskModel& m = tasks_[c.entity_id[1] - '0'];
    const auto rv_it = c.field_versions.find("deleted_at");
    const std::optional<int64_t> dv = rv_it == c.field_versions.end() ? std::nullopt : std::optional(rv_it->second);
    const auto h_it = c.field_hlc.find("deleted_at");
    const std::string h = h_it == c.field_hlc.end() ? "" : h_it->second;
    const auto local = m.fv.find("deleted_at");
    if (dv && local != m.fv.end() && local->second.version > *dv) return;  // its own delete is newer
    m.pending.clear();  // the row's unsent operations go with it
    // Deleting a task never seen here leaves no tombstone, so t3 stays absent until an upsert
    // brings it.
    if (!m.exists) return;
    const bool was_live = !m.deleted_at;
    // Must be worked out before the version is stored below; afterwards the two would be equal and
    // the tombstone's time would not move.
    const bool newer = dv && (local == m.fv.end() || local->second.version < *dv);
    // At equal versions the delete still fills in a stamp the row lacks. A higher version replaces
    // the stamp even with an empty one, unlike an upsert.
    if (dv && (local == m.fv.end() || *dv > local->second.version ||
               (*dv == local->second.version && local->second.hlc.empty() && !h.empty())))
      m.fv["deleted_at"] = FieldVersion{*dv, h};
    // Repeating a delete keeps the first time: on a tombstone of version 4, another 4 changes
    // nothing, while a 6 sets the time to now_.
    if (was_live || newer) m.deleted_at = hlc::format_iso_time_ms(now_);
    m.held.clear();
  }

  // Everything a repeated page might disturb, as text in a fixed order: rows, log, parked changes
  // and the meta's clock.
  std::string dump() {
    store::StoreGuard g = handle_->lock();
    return store::testing::rows_text(g.conn(), "SELECT * FROM tasks ORDER BY id", "-") + "\n" +
           store::testing::rows_text(g.conn(), "SELECT * FROM oplog ORDER BY seq", "-") + "\n" +
           store::testing::rows_text(g.conn(), "SELECT parked, hlc_last FROM sync_meta", "-");
  }

  void check() {
    store::StoreGuard g = handle_->lock();
    auto ops = store::read_all_ops(g.conn());
    ASSERT_TRUE(ops);
    for (int i = 0; i < kTasks; ++i) {
      const TaskModel& m = tasks_[i];
      SCOPED_TRACE(task_id(i));
      const std::optional<store::Row> row = store::testing::stored_row(g.conn(), EntityKind::Task, task_id(i));
      ASSERT_EQ(row.has_value(), m.exists);
      if (!row) continue;
      EXPECT_EQ(row->deleted_at, m.deleted_at);
      for (std::string_view f : kFields) {
        const auto want = m.values.find(std::string(f));
        EXPECT_EQ(store::json_str(*row, f), want == m.values.end() ? std::nullopt : std::optional(want->second)) << f;
      }
      // Compares the whole map, so a version the store should not have recorded fails as well.
      EXPECT_EQ(row->fv, m.fv);
      std::map<std::string, Held> held;
      if (const Value* h = row->extra.find("~held"))
        for (const json::Member& e : h->as_object())
          held[e.key] = Held{e.value.find("v")->as_string(), *e.value.find("ver")->get_i64(),
                             e.value.find("hlc")->as_string()};
      EXPECT_EQ(held, m.held);
      // No unsent local edit is lost: its field still shows the user's value.
      std::set<std::string> pending;
      for (const store::Op& op : *ops)
        if (store::is_live(op) && op.entity_id == task_id(i))
          for (const json::Member& f : op.fields) pending.insert(f.key);
      std::set<std::string> want_pending;
      for (const auto& [f, value] : m.pending) {
        want_pending.insert(f);
        EXPECT_EQ(store::json_str(*row, f), value) << "unsent edit of " << f;
      }
      // Works both ways: an operation lost by a merge fails, and so does one left behind for a
      // deleted task.
      EXPECT_EQ(pending, want_pending);
    }
  }

  // Every random choice of the run draws from this one generator, so an added or moved draw
  // changes what a seed does. The standard distributions may also give other values under another
  // standard library.
  std::mt19937_64 rng_;
  store::SharedStore handle_;
  store::SyncMeta meta_;
  TaskModel tasks_[kTasks];
  std::set<int> deleted_in_page_;
  int64_t now_ = testing::kNow;
};

TEST(MergeProperty, RandomEditsAndPagesFollowTheRules) {
  uint64_t first = 1, last = kSeeds;
  // Text that is no number parses as 0 and runs seed 0.
  if (const char* one = std::getenv("BX_MERGE_SEED")) first = last = std::strtoull(one, nullptr, 10);
  for (uint64_t seed = first; seed <= last; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with BX_MERGE_SEED=" + std::to_string(seed) + ")");
    Scenario run(seed);
    // Stops at the first failing step, since store and model have parted and later mismatches
    // would only be noise.
    for (int n = 0; n < kSteps && !::testing::Test::HasFailure(); ++n) run.step(n);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace bx::sync
