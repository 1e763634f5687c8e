// Commands on the home screen as the number of lists grows: add_list and the
// `lists` view on stores of 1,000 and 5,000 user lists, each with its home
// entry, next to a bare SQLite transaction that writes the same list row,
// home row and operation-log rows on the same connection in the same run.
// add_list should cost the rows it writes whatever the number of lists; the
// view shows every list, so it grows with them. The store lives in memory
// (/dev/shm where there is one), so that the disk's flush, the same for both
// sides, does not hide what the command itself costs.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/handle.h"
#include "engine/open.h"
#include "open_engine.h"
#include "position/position.h"
#include "store/rows.h"
#include "store/transaction.h"

namespace {

using namespace bx;

// 2026-06-10 08:00 UTC.
constexpr int64_t kNow = 1781078400000;

// A folder removed at the end, in /dev/shm when it exists.
class ShmDir {
 public:
  ShmDir() {
    std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/bx-bench-XXXXXX" : "/tmp/bx-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~ShmDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Fixture {
  ShmDir dir;
  std::unique_ptr<engine::Engine> engine;
  std::optional<std::string> last_list_key, last_home_key;  // the ends the store was grown to
  size_t lists = 0;
  size_t serial = 0;
};

void open_store(Fixture& f) {
  f.engine = bench::open_engine_at((f.dir.path() / "db.sqlite").string(), kNow, true);
  auto guard = f.engine->store->lock();
  if (!store::commit_statements(guard.conn(), {{"UPDATE sync_meta SET account_state = 'synced'", {}}})) std::abort();
}

// Grows the store to `n` user lists, each with its home entry and a task,
// written in one transaction after the lists already there.
void grow_to(Fixture& f, size_t n) {
  if (n <= f.lists) return;
  const size_t more = n - f.lists;
  auto guard = f.engine->store->lock();
  hlc::IdGen& ids = guard.ids();
  const auto list_keys = *position::positions_between_split(f.last_list_key, std::nullopt, more);
  const auto home_keys = *position::positions_between_split(f.last_home_key, std::nullopt, more);
  std::vector<store::RowChange> rows;
  for (size_t i = 0; i < more; ++i) {
    store::Row l;
    l.kind = store::EntityKind::List;
    l.id = ids.new_entity_id();
    l.fields = {{"title", json::Value("List " + std::to_string(f.lists + i))}, {"kind", json::Value("user")},
                {"group_id", json::Value()}, {"position", json::Value(list_keys[i])}};
    l.local = {{"created_at", json::Value(kNow)}};
    store::Row h;
    h.kind = store::EntityKind::Home;
    h.id = l.id;
    h.fields = {{"kind", json::Value("list")}, {"position", json::Value(home_keys[i])}};
    store::Row t;
    t.kind = store::EntityKind::Task;
    t.id = ids.new_entity_id();
    t.fields = {{"list_id", json::Value(l.id)}, {"title", json::Value("Task")}, {"note", json::Value("")},
                {"is_starred", json::Value(false)}, {"is_done", json::Value(false)},
                {"reminder_on", json::Value(false)}, {"position", json::Value("a0")}};
    t.local = {{"created_at", json::Value(kNow)}};
    rows.push_back({std::nullopt, std::move(l)});
    rows.push_back({std::nullopt, std::move(h)});
    rows.push_back({std::nullopt, std::move(t)});
  }
  if (!store::commit_statements(guard.conn(), store::write_entity_row(rows, "Europe/Paris").statements))
    std::abort();
  f.last_list_key = list_keys.back();
  f.last_home_key = home_keys.back();
  f.lists = n;
}

void call(Fixture& f, const std::string& request) {
  const std::string reply = engine::handle_request_json(*f.engine, request);
  if (reply.rfind(R"({"status":"ok")", 0) != 0) {
    std::fprintf(stderr, "%s\n%s\n", request.substr(0, 200).c_str(), reply.c_str());
    std::abort();
  }
}

void add_list(Fixture& f) {
  const std::string i = std::to_string(f.serial++);
  ++f.lists;
  call(f, R"({"op":"dispatch","command":{"type":"add_list","request_id":"list-)" + i + R"(","title":"New )" + i +
              R"("}})");
}

void view_lists(Fixture& f) { call(f, R"({"op":"view","key":{"type":"lists"}})"); }

// The list row, its home row and their operation-log rows in one
// transaction, with statements prepared once on the engine's connection.
class BareAdd {
 public:
  explicit BareAdd(Fixture& f) : f_(f) {
    begin_ = prepare("BEGIN");
    commit_ = prepare("COMMIT");
    list_ = prepare(
        "INSERT INTO lists (id, title, kind, group_id, position, created_at, fv, extra) VALUES "
        "(?1, ?2, 'user', NULL, ?3, ?4, '{}', '{}')");
    home_ = prepare("INSERT INTO home_order (id, kind, position, fv, extra) VALUES (?1, 'list', ?2, '{}', '{}')");
    op_ = prepare(
        "INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, error, created_at, "
        "access_epoch) VALUES (?1, ?2, ?3, 'create', ?4, '{}', ?5, 'pending', 0, NULL, ?6, NULL)");
  }
  ~BareAdd() {
    for (sqlite3_stmt* s : {begin_, commit_, list_, home_, op_}) sqlite3_finalize(s);
  }
  void operator()() {
    auto guard = f_.engine->store->lock();
    hlc::IdGen& ids = guard.ids();
    const std::string id = ids.new_entity_id();
    const std::string title = "Bare " + std::to_string(f_.serial++);
    step(begin_);
    bind(list_, 1, id), bind(list_, 2, title), bind(list_, 3, "zz"), sqlite3_bind_int64(list_, 4, kNow), step(list_);
    bind(home_, 1, id), bind(home_, 2, "zz"), step(home_);
    log(ids, "list", id, R"({"title":")" + title + R"(","kind":"user","position":"zz"})");
    log(ids, "home", id, R"({"kind":"list","position":"zz"})");
    step(commit_);
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    auto guard = f_.engine->store->lock();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(guard.conn().raw(), sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
  }
  static void bind(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  }
  static void step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
  void log(hlc::IdGen& ids, const char* entity, const std::string& id, const std::string& fields) {
    bind(op_, 1, ids.new_entity_id()), bind(op_, 2, entity), bind(op_, 3, id), bind(op_, 4, fields);
    bind(op_, 5, ids.next_hlc()), sqlite3_bind_int64(op_, 6, kNow), step(op_);
  }

  Fixture& f_;
  sqlite3_stmt *begin_, *commit_, *list_, *home_, *op_;
};

}  // namespace

int main() {
  Fixture f;
  open_store(f);
  const size_t sizes[] = {bench::size(1000, 100), bench::size(5000, 500)};
  const size_t iters = bench::size(100, 10);
  double add_ns[2], view_ns[2];
  for (int s = 0; s < 2; ++s) {
    grow_to(f, sizes[s]);
    BareAdd bare(f);
    add_list(f), view_lists(f), bare();  // warms the statement caches and the command's first reads

    char title[64];
    std::snprintf(title, sizeof title, "%zu user lists with their home entries", sizes[s]);
    bench::header(title);
    const double base = bench::ns_per_op([&] { bare(); }, iters);
    add_ns[s] = bench::ns_per_op([&] { add_list(f); }, iters);
    bench::row("add_list", add_ns[s], "bare list + home + log", base);
    view_ns[s] = bench::ns_per_op([&] { view_lists(f); }, iters / 10 + 1);
    bench::row("view lists", view_ns[s], "bare list + home + log", base);
  }
  std::printf("\ngrowth from %zu to %zu lists: add_list %.2fx, view lists %.2fx (lists %.1fx)\n", sizes[0], sizes[1],
              add_ns[1] / add_ns[0], view_ns[1] / view_ns[0], double(sizes[1]) / double(sizes[0]));
  return 0;
}
