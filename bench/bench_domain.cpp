// The domain through the request door, on stores of 1,000 and 100,000 tasks
// spread over 200 lists, with one more list of 1,000 tasks (each with a
// step): add_task, complete_task and edit_task, a batch of 50 edits,
// duplicating the list of 1,000 and deleting and restoring it. Each is
// measured next to a bare SQLite transaction that writes the same rows and
// operation-log rows, on the same database file and connection, in the same
// run. The account syncs, so every command also logs its operations. A
// command's time should follow the rows it touches, not the size of the
// store, and stay within a small factor of the bare transaction.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/handle.h"
#include "engine/open.h"
#include "open_engine.h"
#include "hlc/iso_time.h"
#include "position/position.h"
#include "store/rows.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace {

using namespace bx;

// 2026-06-10 08:00 UTC.
constexpr int64_t kNow = 1781078400000;
// Also the divisor that spreads tasks over lists, both in make_store and in the commands and
// baselines that add a task.
constexpr size_t kLists = 200;
constexpr size_t kBigList = 1000;  // tasks in the list copied, deleted and restored
constexpr size_t kBatch = 50;      // edits in one batch

// The state that the engine commands and the bare baselines share. Members are destroyed in
// reverse order, so the engine goes before the directory that holds its database.
struct Fixture {
  store::testing::TempDir dir;
  std::unique_ptr<engine::Engine> engine;
  std::vector<std::string> lists;
  std::vector<std::string> tasks;
  std::string big_list;
  std::vector<std::string> big_tasks, big_steps;
  // Advanced by the engine's edits and completions and by the bare edits alike, and taken modulo
  // tasks.size(), so it may run past the end and start over at the first task.
  size_t next_task = 0;  // the next task not yet completed or edited
  // Grows over the whole life of the fixture and is not reset between measurements, so the request
  // ids built from it differ from call to call.
  size_t serial = 0;     // request ids and titles
};

// A store with `n` tasks over the lists and the big list, written in one
// transaction, with the account set to sync.
void make_store(Fixture& f, size_t n) {
  f.engine = bench::open_engine_at((f.dir.path() / "db.sqlite").string(), kNow, true);

  // Held until the function returns. It gives both the id generator and the connection used for
  // the commit at the end.
  auto guard = f.engine->store->lock();
  hlc::IdGen& ids = guard.ids();
  std::vector<store::RowChange> rows;
  // One call yields the keys for all lists, with no bound on either side. The last key is used
  // again below, as the lower bound for the big list.
  const auto list_keys = *position::positions_between_split(std::nullopt, std::nullopt, kLists);
  for (size_t i = 0; i < kLists; ++i) {
    store::Row l;
    l.kind = store::EntityKind::List;
    l.id = ids.new_entity_id();
    l.fields = {{"title", json::Value("List " + std::to_string(i))}, {"kind", json::Value("user")},
                {"group_id", json::Value()}, {"position", json::Value(list_keys[i])}};
    l.local = {{"created_at", json::Value(kNow)}};
    // The id is copied out before the row is moved into rows on the next line. The same order is
    // kept for every row below.
    f.lists.push_back(l.id);
    rows.push_back({std::nullopt, std::move(l)});
  }
  // Rounds up, so that i / kLists stays inside task_keys: 1,000 tasks need 5 keys and 100,000 need
  // 500, while 1,001 would need 6.
  const size_t per_list = (n + kLists - 1) / kLists;
  const auto task_keys = *position::positions_between_split(std::nullopt, std::nullopt, per_list);
  for (size_t i = 0; i < n; ++i) {
    store::Row t;
    t.kind = store::EntityKind::Task;
    t.id = ids.new_entity_id();
    // Task i goes to list i % kLists with key i / kLists. Task 401 is therefore the third of list
    // 1, with key 2. Lists share the same keys, but inside one list each task has its own.
    t.fields = {{"list_id", json::Value(f.lists[i % kLists])}, {"title", json::Value("Task " + std::to_string(i))},
                {"note", json::Value("")}, {"is_starred", json::Value(false)}, {"is_done", json::Value(false)},
                {"completed_at", json::Value()}, {"due_date", json::Value()}, {"reminder_at", json::Value()},
                {"reminder_on", json::Value(false)}, {"recurrence_rrule", json::Value()},
                {"position", json::Value(task_keys[i / kLists])}};
    t.local = {{"created_at", json::Value(kNow)}};
    f.tasks.push_back(t.id);
    rows.push_back({std::nullopt, std::move(t)});
  }
  store::Row big;
  big.kind = store::EntityKind::List;
  big.id = f.big_list = ids.new_entity_id();
  // Placed after the last of the ordinary lists by asking for a key between that list's key and an
  // open end.
  big.fields = {{"title", json::Value("Big")}, {"kind", json::Value("user")}, {"group_id", json::Value()},
                {"position", json::Value(*position::position_key_between(list_keys.back(), std::nullopt))}};
  rows.push_back({std::nullopt, std::move(big)});
  const auto big_keys = *position::positions_between_split(std::nullopt, std::nullopt, kBigList);
  for (size_t i = 0; i < kBigList; ++i) {
    store::Row t;
    t.kind = store::EntityKind::Task;
    t.id = ids.new_entity_id();
    t.fields = {{"list_id", json::Value(f.big_list)}, {"title", json::Value("Big " + std::to_string(i))},
                {"note", json::Value("")}, {"is_starred", json::Value(false)}, {"is_done", json::Value(false)},
                {"reminder_on", json::Value(false)}, {"position", json::Value(big_keys[i])}};
    store::Row step;
    step.kind = store::EntityKind::Step;
    step.id = ids.new_entity_id();
    // Every step can have the same position because each task of the big list has just one.
    step.fields = {{"task_id", json::Value(t.id)}, {"title", json::Value("Step")}, {"is_done", json::Value(false)},
                   {"position", json::Value("a0")}};
    // big_tasks and big_steps are filled in step, so the step at index i belongs to the task at
    // index i. Both ids are saved before the rows are moved away.
    f.big_tasks.push_back(t.id);
    f.big_steps.push_back(step.id);
    rows.push_back({std::nullopt, std::move(t)});
    rows.push_back({std::nullopt, std::move(step)});
  }
  // All rows go into one list of statements, and the account update is added to it, so the tasks
  // and the synced state are committed together.
  std::vector<store::Statement> st = store::write_entity_row(rows, "Europe/Paris").statements;
  st.push_back({"UPDATE sync_meta SET account_state = 'synced'", {}});
  if (!store::commit_statements(guard.conn(), std::move(st))) std::abort();
}

// Sends one request and aborts unless the reply starts with an ok status. A command that failed
// early would otherwise be timed as a very quick one.
void call(Fixture& f, const std::string& request) {
  const std::string reply = engine::handle_request_json(*f.engine, request);
  // Searching backwards from position 0 can match only at the start, so a long reply is not
  // scanned.
  if (reply.rfind(R"({"status":"ok")", 0) != 0) {
    std::fprintf(stderr, "%s\n%s\n", request.substr(0, 200).c_str(), reply.c_str());
    std::abort();
  }
}

std::string dispatch(const std::string& command) { return R"({"op":"dispatch","command":)" + command + "}"; }

// The serial picks the list as well as the title and the request id, so successive tasks go to
// successive lists and no single list takes them all.
void add_task(Fixture& f) {
  const size_t i = f.serial++;
  call(f, dispatch(R"({"type":"add_task","request_id":"add-)" + std::to_string(i) + R"(","list_id":")" +
                   f.lists[i % kLists] + R"(","title":"Buy milk )" + std::to_string(i) + R"("})"));
}

// Takes the next task on each call. Once the counter has gone through all the tasks it wraps, and
// a task may then be sent done:true again.
void complete_task(Fixture& f) {
  const std::string& id = f.tasks[f.next_task++ % f.tasks.size()];
  call(f, dispatch(R"({"type":"complete_task","request_id":"done-)" + std::to_string(f.serial++) +
                   R"(","task_id":")" + id + R"(","done":true})"));
}

// Draws from the same counter as complete_task, so an edit goes on from where the completions
// stopped. The title carries a serial, so a task that comes round again still gets a new text.
void edit_task(Fixture& f) {
  const std::string& id = f.tasks[f.next_task++ % f.tasks.size()];
  call(f, dispatch(R"({"type":"edit_task","request_id":"edit-)" + std::to_string(f.serial++) + R"(","task_id":")" +
                   id + R"(","patch":{"title":"Renamed )" + std::to_string(f.serial) + R"("}})"));
}

// Statements prepared once on the engine's connection, run by hand: the
// baselines.
class Bare {
 public:
  // Keeps a reference only, so the fixture must outlive this object.
  explicit Bare(Fixture& f) : f_(f) {}
  // The statements belong to the engine's connection and have to be finalized while it is still
  // open. In run() the baselines are declared after the fixture and so are destroyed before it.
  ~Bare() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
  }
  // Locks the store only while preparing and keeps the statement for the destructor to finalize.
  // The caller gets a plain pointer it must not finalize itself.
  sqlite3_stmt* prepare(const char* sql) {
    auto guard = f_.engine->store->lock();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(guard.conn().raw(), sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    statements_.push_back(s);
    return s;
  }
  // Binds texts and integers in order, steps once and resets.
  template <class... A>
  static void run(sqlite3_stmt* s, const A&... args) {
    // The comma fold runs from left to right, so the first argument is bound to ?1, the second to
    // ?2 and so on. The arguments must follow the numbering in the SQL. No lock is taken here:
    // each baseline holds it around its whole transaction.
    int i = 0;
    (bind(s, ++i, args), ...);
    // Only statements that return no rows fit here, since a row would give SQLITE_ROW and abort.
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    // Makes the statement ready for its next use. Reset leaves old bindings in place, which does
    // no harm as each call binds all parameters again.
    sqlite3_reset(s);
  }
  Fixture& fixture() { return f_; }

 private:
  static void bind(sqlite3_stmt* s, int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so callers may pass temporaries
    // such as a freshly made id.
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  }
  static void bind(sqlite3_stmt* s, int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
  // Lets the restore pass nullptr to clear deleted_at.
  static void bind(sqlite3_stmt* s, int i, std::nullptr_t) { sqlite3_bind_null(s, i); }

  Fixture& f_;
  std::vector<sqlite3_stmt*> statements_;
};

// The bare statements the baselines share: a transaction, a task row, an
// operation-log row.
struct BareRows {
  // Prepares the four statements through b, which keeps ownership of them. The struct itself has
  // nothing to free.
  explicit BareRows(Bare& b)
      : begin(b.prepare("BEGIN")),
        commit(b.prepare("COMMIT")),
        task(b.prepare("INSERT INTO tasks (id, list_id, title, note, is_starred, is_done, completed_at, due_date, "
                       "reminder_at, reminder_on, recurrence_rrule, position, source_agent, source_project, "
                       "assignee_user_id, created_at, deleted_at, fv, extra) VALUES (?1, ?2, ?3, '', 0, 0, NULL, NULL, "
                       "NULL, 0, NULL, ?4, NULL, NULL, NULL, ?5, NULL, '{}', '{}')")),
        op(b.prepare("INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, "
                     "created_at, access_epoch) VALUES (?1, ?2, ?3, ?4, ?5, '{}', ?6, 'pending', 0, NULL, ?7, "
                     "NULL)")) {}
  sqlite3_stmt *begin, *commit, *task, *op;

  // Writes one pending log row with its own id and clock value. The caller passes the generator
  // from the guard it holds, and calls this between begin and commit so that the log row commits
  // with the row it describes.
  void log(hlc::IdGen& ids, const char* entity, const std::string& id, const char* kind, const std::string& fields) {
    Bare::run(op, ids.new_entity_id(), std::string(entity), id, std::string(kind), fields, ids.next_hlc(), kNow);
  }
};

// The same task row and one operation-log row as add_task.
class BareInsert {
 public:
  explicit BareInsert(Fixture& f) : b_(f), rows_(b_) {}
  // The lock covers the id, both inserts and the commit. As in the engine's command, building the
  // strings is part of the measured time.
  void operator()() {
    Fixture& f = b_.fixture();
    auto guard = f.engine->store->lock();
    hlc::IdGen& ids = guard.ids();
    const std::string id = ids.new_entity_id();
    const std::string title = "Buy milk " + std::to_string(f.serial++);
    // The serial has already moved on, so the task titled with 7 goes to list 8. The lists still
    // take turns.
    const std::string& list = f.lists[f.serial % kLists];
    Bare::run(rows_.begin);
    Bare::run(rows_.task, id, list, title, std::string("a0"), kNow);
    rows_.log(ids, "task", id, "create", R"({"list_id":")" + list + R"(","title":")" + title + R"(","position":"a0"})");
    Bare::run(rows_.commit);
  }

 private:
  // Must stay declared before rows_, which prepares its statements through it. The other baselines
  // rely on the same order.
  Bare b_;
  BareRows rows_;
};

// Fifty titles changed, each with its operation-log row, as the batch does.
class BareEdits {
 public:
  explicit BareEdits(Fixture& f) : b_(f), rows_(b_), edit_(b_.prepare("UPDATE tasks SET title = ?1 WHERE id = ?2")) {}
  // One transaction holds all fifty updates and their fifty log rows, so the cost of the commit is
  // shared as it is in a single batch command.
  void operator()() {
    Fixture& f = b_.fixture();
    auto guard = f.engine->store->lock();
    Bare::run(rows_.begin);
    for (size_t i = 0; i < kBatch; ++i) {
      // Uses the fixture's counter, so these edits move on to further tasks instead of repeating
      // the ones the engine has just changed.
      const std::string& id = f.tasks[f.next_task++ % f.tasks.size()];
      const std::string title = "Renamed " + std::to_string(f.serial++);
      Bare::run(edit_, title, id);
      rows_.log(guard.ids(), "task", id, "set", R"({"title":")" + title + R"("})");
    }
    Bare::run(rows_.commit);
  }

 private:
  Bare b_;
  BareRows rows_;
  sqlite3_stmt* edit_;
};

// A new list with a copy of every task and step of the big list, each row
// with its operation-log row, as duplicating it does.
class BareCopy {
 public:
  explicit BareCopy(Fixture& f)
      : b_(f),
        rows_(b_),
        list_(b_.prepare("INSERT INTO lists (id, title, kind, group_id, position, created_at, fv, extra) VALUES "
                         "(?1, 'Big copy', 'user', NULL, 'zz', ?2, '{}', '{}')")),
        step_(b_.prepare("INSERT INTO steps (id, task_id, title, is_done, position, fv, extra) VALUES "
                         "(?1, ?2, 'Step', 0, 'a0', '{}', '{}')")) {}
  // Inserts one list, 1,000 tasks and 1,000 steps, and a log row for each: 2,001 rows and 2,001
  // log rows in one transaction. Nothing is removed afterwards, so every call leaves one more copy
  // in the store.
  void operator()() {
    Fixture& f = b_.fixture();
    auto guard = f.engine->store->lock();
    hlc::IdGen& ids = guard.ids();
    Bare::run(rows_.begin);
    const std::string list = ids.new_entity_id();
    Bare::run(list_, list, kNow);
    rows_.log(ids, "list", list, "create", R"({"title":"Big copy","kind":"user"})");
    for (size_t i = 0; i < kBigList; ++i) {
      // The task id is made before either insert because the step row and its log row both refer
      // to it.
      const std::string task = ids.new_entity_id(), step = ids.new_entity_id();
      const std::string title = "Big " + std::to_string(i);
      Bare::run(rows_.task, task, list, title, std::string("a0"), kNow);
      rows_.log(ids, "task", task, "create", R"({"list_id":")" + list + R"(","title":")" + title + R"("})");
      Bare::run(step_, step, task);
      rows_.log(ids, "step", step, "create", R"({"task_id":")" + task + R"(","title":"Step"})");
    }
    Bare::run(rows_.commit);
  }

 private:
  Bare b_;
  BareRows rows_;
  sqlite3_stmt *list_, *step_;
};

// The big list, its tasks and steps tombstoned with their held operation-log
// rows, then revived and those rows dropped, as deleting and restoring it do.
class BareDeleteRestore {
 public:
  explicit BareDeleteRestore(Fixture& f)
      : b_(f),
        rows_(b_),
        list_(b_.prepare("UPDATE lists SET deleted_at = ?1, extra = ?2 WHERE id = ?3")),
        task_(b_.prepare("UPDATE tasks SET deleted_at = ?1, extra = ?2 WHERE id = ?3")),
        step_(b_.prepare("UPDATE steps SET deleted_at = ?1, extra = ?2 WHERE id = ?3")),
        held_(b_.prepare("UPDATE oplog SET delete_event = ?1, hold_until = ?2 WHERE op_id IN (SELECT op_id FROM oplog "
                         "WHERE delete_event IS NULL ORDER BY seq DESC LIMIT ?3)")),
        drop_(b_.prepare("DELETE FROM oplog WHERE delete_event = ?1")) {}
  void operator()() {
    Fixture& f = b_.fixture();
    auto guard = f.engine->store->lock();
    hlc::IdGen& ids = guard.ids();
    // One id ties the whole deletion together: it goes into the marker of each row, into the held
    // log rows, and is used at the end to drop them.
    const std::string event = ids.new_entity_id();
    const std::string marker = R"({"~local_delete":{"id":")" + event + R"(","root":"list:x","until":0,"queued":true}})";
    // deleted_at is written as ISO text, while created_at in these baselines is written as an
    // integer.
    const std::string at = hlc::format_iso_time_ms(kNow);
    Bare::run(rows_.begin);
    for (size_t i = 0; i < kBigList; ++i) {
      // Each step and its task are tombstoned by id, using the arrays that make_store filled side
      // by side, and each update is followed by its log row.
      Bare::run(step_, at, marker, f.big_steps[i]);
      rows_.log(ids, "step", f.big_steps[i], "delete", "{}");
      Bare::run(task_, at, marker, f.big_tasks[i]);
      rows_.log(ids, "task", f.big_tasks[i], "delete", "{}");
    }
    Bare::run(list_, at, marker, f.big_list);
    rows_.log(ids, "list", f.big_list, "delete", "{}");
    // Has to come after the last log call. The limit is 2 * 1,000 + 1 = 2,001: one row for each
    // step, one for each task and one for the list. They are held until ten seconds after kNow.
    Bare::run(held_, event, kNow + 10000, int64_t(2 * kBigList + 1));
    Bare::run(rows_.commit);

    // A second transaction, because the engine side sends delete and restore as two separate
    // commands.
    Bare::run(rows_.begin);
    for (size_t i = 0; i < kBigList; ++i) {
      // Clears both columns that the delete had set. The rows are live again, so the next call
      // starts from the same state.
      Bare::run(step_, nullptr, std::string("{}"), f.big_steps[i]);
      Bare::run(task_, nullptr, std::string("{}"), f.big_tasks[i]);
    }
    Bare::run(list_, nullptr, std::string("{}"), f.big_list);
    Bare::run(drop_, event);
    Bare::run(rows_.commit);
  }

 private:
  Bare b_;
  BareRows rows_;
  sqlite3_stmt *list_, *task_, *step_, *held_, *drop_;
};

// Joins fifty edits into one request. The inner commands share the request id "e", and only the
// batch itself carries an id with a serial. Building the text happens inside the timed call.
void batch_of_edits(Fixture& f) {
  std::string commands;
  for (size_t i = 0; i < kBatch; ++i) {
    const std::string& id = f.tasks[f.next_task++ % f.tasks.size()];
    if (i) commands += ',';
    commands += R"({"type":"edit_task","request_id":"e","task_id":")" + id + R"(","patch":{"title":"Renamed )" +
                std::to_string(f.serial++) + R"("}})";
  }
  call(f, dispatch(R"({"type":"batch","request_id":"batch-)" + std::to_string(f.serial++) + R"(","commands":[)" +
                   commands + "]}"));
}

// The big list is only the source, so it keeps its size, while each call adds another list of
// 1,000 tasks to the store.
void duplicate_big_list(Fixture& f) {
  call(f, dispatch(R"({"type":"duplicate_list","request_id":"dup-)" + std::to_string(f.serial++) + R"(","id":")" +
                   f.big_list + R"("})"));
}

// The two are timed as a pair because the restore brings the list back for the next round to
// delete. The delete names the list in list_id and the restore names it in id.
void delete_and_restore_big_list(Fixture& f) {
  call(f, dispatch(R"({"type":"delete_list","request_id":"del-)" + std::to_string(f.serial++) + R"(","list_id":")" +
                   f.big_list + R"("})"));
  call(f, dispatch(R"({"type":"restore_list","request_id":"undo-)" + std::to_string(f.serial++) + R"(","id":")" +
                   f.big_list + R"("})"));
}

// Measures one store size from an empty directory: fill, warm up, time the single commands against
// one baseline, then time the large ones, each against its own.
void run(size_t n) {
  Fixture f;
  make_store(f, n);
  const size_t iters = bench::size(300, 10);
  // The first commit reads what the tombstone watch needs; warm that and the
  // statement caches up before timing.
  for (int i = 0; i < 3; ++i) add_task(f), complete_task(f), edit_task(f);
  // Prepared after the fixture, so its statements are finalized before the engine is destroyed.
  BareInsert bare(f);
  for (int i = 0; i < 3; ++i) bare();

  char title[96];
  std::snprintf(title, sizeof title, "%zu tasks over %zu lists, account syncing", n, kLists);
  bench::header(title);
  // Measured once and used for all three rows below. The ratios of complete_task and edit_task are
  // thus against an insert, not against an update.
  const double base = bench::ns_per_op([&] { bare(); }, iters);
  bench::row("add_task", bench::ns_per_op([&] { add_task(f); }, iters), "bare insert + log row", base);
  bench::row("complete_task", bench::ns_per_op([&] { complete_task(f); }, iters), "bare insert + log row", base);
  bench::row("edit_task", bench::ns_per_op([&] { edit_task(f); }, iters), "bare insert + log row", base);

  // Whole lists: few rounds of few calls, each touching thousands of rows.
  const size_t big_iters = bench::size(5, 1);
  BareEdits bare_edits(f);
  BareCopy bare_copy(f);
  BareDeleteRestore bare_delete(f);
  // One untimed call of each, so that the timed rounds do not include first-time work.
  batch_of_edits(f), duplicate_big_list(f), delete_and_restore_big_list(f);
  // A tenth of the calls used for single commands, as each one edits fifty tasks: 300 becomes 30
  // and 10 becomes 1.
  bench::row("batch of 50 edit_task", bench::ns_per_op([&] { batch_of_edits(f); }, iters / 10),
             "bare 50 updates + rows", bench::ns_per_op([&] { bare_edits(); }, iters / 10));
  bench::row("duplicate_list of 1,000 tasks", bench::ns_per_op([&] { duplicate_big_list(f); }, big_iters),
             "bare copy + log rows", bench::ns_per_op([&] { bare_copy(); }, big_iters));
  bench::row("delete_list + restore_list, 1,000", bench::ns_per_op([&] { delete_and_restore_big_list(f); }, big_iters),
             "bare tombstones + back", bench::ns_per_op([&] { bare_delete(); }, big_iters));
}

}  // namespace

int main() {
  // Each call has its own fixture, so the larger store does not inherit rows, ids or cached state
  // from the smaller one.
  run(bench::size(1000, 1000));
  run(bench::size(100000, 5000));
  return 0;
}
