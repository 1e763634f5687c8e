// The main road of the domain through the request door: add_task,
// complete_task and edit_task on stores of 1,000 and 100,000 tasks spread
// over 200 lists, each next to a bare SQLite transaction that inserts the
// same task row and one operation-log row, on the same database file and
// connection, measured in the same run. The account syncs, so every command
// also logs its operations. A command's time should not grow with the
// store, and should stay within a small factor of the bare transaction.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/handle.h"
#include "engine/open.h"
#include "hlc/iso_time.h"
#include "position/position.h"
#include "store/rows.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace {

using namespace bx;

// 2026-06-10 08:00 UTC.
constexpr int64_t kNow = 1781078400000;
constexpr size_t kLists = 200;

struct Fixture {
  store::testing::TempDir dir;
  std::unique_ptr<engine::Engine> engine;
  std::vector<std::string> lists;
  std::vector<std::string> tasks;
  size_t next_task = 0;  // the next task not yet completed or edited
  size_t serial = 0;     // request ids and titles
};

// A store with `n` tasks over the lists, written in one transaction, with
// the account set to sync.
void make_store(Fixture& f, size_t n) {
  engine::EngineOptions o;
  o.db_path = (f.dir.path() / "db.sqlite").string();
  o.now_ms = kNow;
  o.tz = "Europe/Paris";
  o.utc_offset_min = 120;
  auto opened = engine::open_engine(std::move(o));
  if (!opened) std::abort();
  f.engine = std::move(opened->engine);

  auto guard = f.engine->store->lock();
  hlc::IdGen& ids = guard.ids();
  std::vector<store::RowChange> rows;
  const auto list_keys = *position::positions_between_split(std::nullopt, std::nullopt, kLists);
  for (size_t i = 0; i < kLists; ++i) {
    store::Row l;
    l.kind = store::EntityKind::List;
    l.id = ids.new_entity_id();
    l.fields = {{"title", json::Value("List " + std::to_string(i))}, {"kind", json::Value("user")},
                {"group_id", json::Value()}, {"position", json::Value(list_keys[i])}};
    l.local = {{"created_at", json::Value(kNow)}};
    f.lists.push_back(l.id);
    rows.push_back({std::nullopt, std::move(l)});
  }
  const size_t per_list = (n + kLists - 1) / kLists;
  const auto task_keys = *position::positions_between_split(std::nullopt, std::nullopt, per_list);
  for (size_t i = 0; i < n; ++i) {
    store::Row t;
    t.kind = store::EntityKind::Task;
    t.id = ids.new_entity_id();
    t.fields = {{"list_id", json::Value(f.lists[i % kLists])}, {"title", json::Value("Task " + std::to_string(i))},
                {"note", json::Value("")}, {"is_starred", json::Value(false)}, {"is_done", json::Value(false)},
                {"completed_at", json::Value()}, {"due_date", json::Value()}, {"reminder_at", json::Value()},
                {"reminder_on", json::Value(false)}, {"recurrence_rrule", json::Value()},
                {"position", json::Value(task_keys[i / kLists])}};
    t.local = {{"created_at", json::Value(kNow)}};
    f.tasks.push_back(t.id);
    rows.push_back({std::nullopt, std::move(t)});
  }
  std::vector<store::Statement> st = store::write_entity_row(rows, "Europe/Paris").statements;
  st.push_back({"UPDATE sync_meta SET account_state = 'synced'", {}});
  if (!store::commit_statements(guard.conn(), std::move(st))) std::abort();
}

void call(Fixture& f, const std::string& request) {
  const std::string reply = engine::handle_request_json(*f.engine, request);
  if (reply.rfind(R"({"status":"ok")", 0) != 0) {
    std::fprintf(stderr, "%s\n", reply.c_str());
    std::abort();
  }
}

std::string dispatch(const std::string& command) { return R"({"op":"dispatch","command":)" + command + "}"; }

void add_task(Fixture& f) {
  const size_t i = f.serial++;
  call(f, dispatch(R"({"type":"add_task","request_id":"add-)" + std::to_string(i) + R"(","list_id":")" +
                   f.lists[i % kLists] + R"(","title":"Buy milk )" + std::to_string(i) + R"("})"));
}

void complete_task(Fixture& f) {
  const std::string& id = f.tasks[f.next_task++ % f.tasks.size()];
  call(f, dispatch(R"({"type":"complete_task","request_id":"done-)" + std::to_string(f.serial++) +
                   R"(","task_id":")" + id + R"(","done":true})"));
}

void edit_task(Fixture& f) {
  const std::string& id = f.tasks[f.next_task++ % f.tasks.size()];
  call(f, dispatch(R"({"type":"edit_task","request_id":"edit-)" + std::to_string(f.serial++) + R"(","task_id":")" +
                   id + R"(","patch":{"title":"Renamed )" + std::to_string(f.serial) + R"("}})"));
}

// The bare transaction: the same task row and one operation-log row,
// through statements prepared once.
class BareInsert {
 public:
  explicit BareInsert(Fixture& f) : f_(f) {
    auto guard = f.engine->store->lock();
    sqlite3* db = guard.conn().raw();
    prepare(db, "BEGIN", &begin_);
    prepare(db, "COMMIT", &commit_);
    prepare(db,
            "INSERT INTO tasks (id, list_id, title, note, is_starred, is_done, completed_at, due_date, reminder_at, "
            "reminder_on, recurrence_rrule, position, source_agent, source_project, assignee_user_id, created_at, "
            "deleted_at, fv, extra) VALUES (?1, ?2, ?3, '', 0, 0, NULL, NULL, NULL, 0, NULL, ?4, NULL, NULL, NULL, "
            "?5, NULL, '{}', '{}')",
            &task_);
    prepare(db,
            "INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, created_at, "
            "access_epoch) VALUES (?1, 'task', ?2, 'create', ?3, '{}', ?4, 'pending', 0, NULL, ?5, NULL)",
            &op_);
  }
  ~BareInsert() {
    for (sqlite3_stmt* s : {begin_, commit_, task_, op_}) sqlite3_finalize(s);
  }

  void operator()() {
    auto guard = f_.engine->store->lock();
    hlc::IdGen& ids = guard.ids();
    const std::string id = ids.new_entity_id(), op_id = ids.new_entity_id(), hlc = ids.next_hlc();
    const std::string title = "Buy milk " + std::to_string(f_.serial++);
    const std::string& list = f_.lists[f_.serial % kLists];
    const std::string fields = R"({"list_id":")" + list + R"(","title":")" + title + R"(","position":"a0"})";
    step(begin_);
    bind(task_, 1, id), bind(task_, 2, list), bind(task_, 3, title), bind(task_, 4, "a0");
    sqlite3_bind_int64(task_, 5, kNow);
    step(task_);
    bind(op_, 1, op_id), bind(op_, 2, id), bind(op_, 3, fields), bind(op_, 4, hlc);
    sqlite3_bind_int64(op_, 5, kNow);
    step(op_);
    step(commit_);
  }

 private:
  static void prepare(sqlite3* db, const char* sql, sqlite3_stmt** out) {
    if (sqlite3_prepare_v2(db, sql, -1, out, nullptr) != SQLITE_OK) std::abort();
  }
  static void bind(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  }
  static void step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }

  Fixture& f_;
  sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *task_ = nullptr, *op_ = nullptr;
};

void run(size_t n) {
  Fixture f;
  make_store(f, n);
  const size_t iters = bench::size(300, 10);
  // The first commit reads what the tombstone watch needs; warm that and the
  // statement caches up before timing.
  for (int i = 0; i < 3; ++i) add_task(f), complete_task(f), edit_task(f);
  BareInsert bare(f);
  for (int i = 0; i < 3; ++i) bare();

  char title[96];
  std::snprintf(title, sizeof title, "%zu tasks over %zu lists, account syncing", n, kLists);
  bench::header(title);
  const double base = bench::ns_per_op([&] { bare(); }, iters);
  bench::row("add_task", bench::ns_per_op([&] { add_task(f); }, iters), "bare insert + log row", base);
  bench::row("complete_task", bench::ns_per_op([&] { complete_task(f); }, iters), "bare insert + log row", base);
  bench::row("edit_task", bench::ns_per_op([&] { edit_task(f); }, iters), "bare insert + log row", base);
}

}  // namespace

int main() {
  run(bench::size(1000, 1000));
  run(bench::size(100000, 5000));
  return 0;
}
