// The snapshot kept through the engine's own commits and the sync sessions'
// answers every view with the bytes a whole load gives, and so do home,
// Today, the inbox and the lists from the snapshots bounded to them that
// serve them first after an open: random command sequences and sync exchanges,
// compared after each. BX_KEPT_SNAPSHOT_SEED replays a run; BX_KEPT_SNAPSHOT_STEPS
// lengthens it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/handle.h"
#include "engine/test_service.h"
#include "engine/test_support.h"
#include "days/day.h"
#include "hlc/iso_time.h"
#include "json/read.h"
#include "json/scanner.h"
#include "protocol/reply/view.h"
#include "protocol/request/query.h"
#include "read/build_view.h"
#include "read/today_plan_test_support.h"
#include "json/writer.h"
#include "store/codec.h"
#include "store/key_values.h"
#include "store/live_rows.h"
#include "store/members_cache.h"
#include "store/test_support.h"
#include "store/statement.h"
#include "store/sync_meta.h"
#include "store/transaction.h"

namespace bx::engine {
namespace {

using testing::kDay;
using testing::kNoon;

constexpr const char* kTodayQuery = R"({"type":"today"})";

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

struct KeptSnapshot : testing::EngineAtNoon {
  std::mt19937_64 rng;
  int request = 0;
  int64_t now = kNoon;
  std::vector<std::string> lists{"inbox"}, labels, tasks, deleted, steps;

  size_t pick(size_t n) { return size_t(rng() % n); }
  bool chance(int percent) { return int(rng() % 100) < percent; }
  std::string any(const std::vector<std::string>& v) { return v.empty() ? "none" : v[pick(v.size())]; }
  std::string quoted(const std::string& s) { return "\"" + s + "\""; }

  // The requests handed to the host and not yet answered, in the order
  // sent: the sync sessions' (one out at a time), and every other.
  std::vector<testing::ServiceRequest> sync_requests, service_requests;
  std::string last_call;  // the reply of the last request that was not a read

  static bool session_request(const testing::ServiceRequest& r) {
    return (r.path.starts_with("/v2/") && !r.path.starts_with("/v2/poke")) || r.path.starts_with("/v1/uploads") ||
           (r.path == "/v1/replicas" && r.method == "POST");
  }
  std::string call(const std::string& request_text) {
    std::string reply = handle_request_json(*engine, request_text);
    if (!request_text.starts_with(R"({"op":"query")") && !request_text.starts_with(R"({"op":"view")") &&
        !request_text.starts_with(R"({"op":"account")"))
      last_call = reply;
    auto v = json::parse_value(reply);
    const json::Value* r = v ? v->find("reply") : nullptr;
    const json::Value* o = r ? r->find("outcome") : nullptr;
    const json::Value* effects = o ? o->find("effects") : nullptr;
    if (effects && effects->is_array())
      for (const json::Value& e : effects->as_array()) {
        const std::string type = e.find("type")->as_string();
        if (type == "http") {
          testing::ServiceRequest request = testing::ServiceRequest::of(e);
          (session_request(request) ? sync_requests : service_requests).push_back(std::move(request));
        } else if (type == "cancel_http") {
          const std::string id = e.find("id")->as_string();
          for (auto* out : {&sync_requests, &service_requests})
            std::erase_if(*out, [&](const testing::ServiceRequest& q) { return q.id == id; });
        }
      }
    return reply;
  }
  std::string last_reply;  // of the last dispatch
  // The created id, or empty.
  std::string dispatch(const std::string& command) {
    const std::string& reply = last_reply = call(R"({"op":"dispatch","now":)" + std::to_string(now) + R"(,"command":)" + command + "}");
    auto v = json::parse_value(reply);
    if (!v) return {};
    const json::Value* r = v->find("reply");
    const json::Value* o = r ? r->find("outcome") : nullptr;
    const json::Value* c = o ? o->find("created") : nullptr;
    return c && c->is_string() ? c->as_string() : std::string();
  }
  std::string head(const char* type) {
    return std::string(R"({"type":")") + type + R"(","request_id":"q)" + std::to_string(++request) + "\"";
  }

  // One random command; its text, for the failure message.
  std::string random_command() {
    const std::string t = any(tasks);
    const std::string day = "2024-10-0" + std::to_string(1 + pick(9));
    std::string c;
    switch (pick(24)) {
      case 0:
      case 1: {
        c = head("add_task") + R"(,"title":"task )" + std::to_string(request) + "\"";
        if (chance(70)) c += R"(,"list_id":)" + quoted(any(lists));
        if (chance(30)) c += R"(,"today":true)";
        c += "}";
        if (std::string id = dispatch(c); !id.empty()) tasks.push_back(id);
        return c;
      }
      case 2: c = head("complete_task") + R"(,"task_id":)" + quoted(t) + R"(,"done":)" + (chance(70) ? "true" : "false") + "}"; break;
      case 3: c = head("set_today") + R"(,"task_id":)" + quoted(t) + R"(,"on":)" + (chance(60) ? "true" : "false") + "}"; break;
      case 4: c = head("edit_task") + R"(,"task_id":)" + quoted(t) + R"(,"patch":{"title":"edited )" + std::to_string(request) + R"(","is_starred":)" + (chance(50) ? "true" : "false") + "}}"; break;
      case 5: c = head("edit_task") + R"(,"task_id":)" + quoted(t) + R"(,"patch":{"due_date":)" + (chance(80) ? quoted(day) : "null") + R"(,"note":"n"}})"; break;
      case 6: c = head("move_task") + R"(,"task_id":)" + quoted(t) + R"(,"list_id":)" + quoted(any(lists)) + "}"; break;
      case 7:
        c = head("delete_task") + R"(,"task_id":)" + quoted(t) + "}";
        dispatch(c);
        deleted.push_back(t);
        return c;
      case 8: c = head("restore_task") + R"(,"id":)" + quoted(any(deleted)) + "}"; break;
      case 9: {
        c = head("duplicate_task") + R"(,"id":)" + quoted(t) + "}";
        if (std::string id = dispatch(c); !id.empty()) tasks.push_back(id);
        return c;
      }
      case 10: {
        c = head("add_step") + R"(,"task_id":)" + quoted(t) + R"(,"title":"step"})";
        if (std::string id = dispatch(c); !id.empty()) steps.push_back(id);
        return c;
      }
      case 11: c = head("set_step_done") + R"(,"step_id":)" + quoted(any(steps)) + R"(,"done":true})"; break;
      case 12: c = head("delete_step") + R"(,"step_id":)" + quoted(any(steps)) + "}"; break;
      case 13: c = head("tag_task") + R"(,"task_id":)" + quoted(t) + R"(,"name":"tag)" + std::to_string(pick(3)) + "\"}"; break;
      case 14: c = head("untag_task") + R"(,"task_id":)" + quoted(t) + R"(,"label_id":)" + quoted(any(labels)) + "}"; break;
      case 15: c = head("add_link") + R"(,"task_id":)" + quoted(t) + R"(,"url":"https://example.org/a","title":"a"})"; break;
      case 16: c = head("reorder_task") + R"(,"task_id":)" + quoted(t) + R"(,"before_id":)" + quoted(any(tasks)) + "}"; break;
      case 17: c = head("reorder_today") + R"(,"task_id":)" + quoted(t) + "}"; break;
      case 18: c = head("set_repeat") + R"(,"task_id":)" + quoted(t) + R"(,"rule":"FREQ=DAILY"})"; break;
      case 19:
        if (chance(50)) {
          c = head("set_setting") + R"(,"key":"star_to_top","value":)" + (chance(50) ? "true" : "false") + "}";
        } else {
          c = head("add_list") + R"(,"title":"list )" + std::to_string(request) + "\"}";
          if (std::string id = dispatch(c); !id.empty()) lists.push_back(id);
          return c;
        }
        break;
      case 20:
        c = head("batch") + R"(,"commands":[)" + head("complete_task") + R"(,"task_id":)" + quoted(t) +
            R"(,"done":true},)" + head("set_today") + R"(,"task_id":)" + quoted(any(tasks)) + R"(,"on":true}]})";
        break;
      case 21: {
        // A write that is no command of the engine's, as a sync page's: a
        // title, or a task an assistant made up to three days ago.
        auto guard = engine->store->lock();
        if (chance(50)) {
          EXPECT_TRUE(guard.conn().execute(
              {"UPDATE tasks SET title = 'written outside' WHERE id = ?", {store::SqlValue::text(t)}}));
          return "a title written outside the commands";
        }
        const int64_t made = now - int64_t(pick(4)) * kDay + int64_t(pick(kDay / 1000)) * 1000 - kDay / 2;
        EXPECT_TRUE(guard.conn().execute({"UPDATE tasks SET source_agent = 'helper', created_at = ?2 WHERE id = ?1",
                                          {store::SqlValue::text(t), store::SqlValue::integer(made)}}));
        return "an assistant's task written outside the commands, made at " + std::to_string(made);
      }
      case 22: return outside_commit();
      default:
        // A new local day now and then.
        now += chance(20) ? kDay : kDay / 24;
        c = R"({"type":"clock","now":)" + std::to_string(now) + R"(,"tz":"UTC","locale":""})";
        break;
    }
    dispatch(c);
    return c;
  }

  std::vector<std::string> queries() {
    std::vector<std::string> q;
    for (const char* k : {"home", "today", "suggestions", "important", "planned", "assigned", "all", "completed",
                          "settings", "first_run", "export", "sync"})
      q.push_back(std::string(R"({"type":")") + k + "\"}");
    q.push_back(R"({"type":"inbox"})");
    q.push_back(R"({"op":"view","key":{"type":"lists"}})");
    q.push_back(R"({"type":"search","text":"task"})");
    for (const std::string& l : lists) q.push_back(R"({"type":"list","id":)" + quoted(l) + "}");
    for (const std::string& l : labels) q.push_back(R"({"type":"label","label_id":)" + quoted(l) + "}");
    for (int i = 0; i < 3 && !tasks.empty(); ++i) q.push_back(R"({"type":"task","id":)" + quoted(any(tasks)) + "}");
    return q;
  }
  std::vector<std::string> answers(const std::vector<std::string>& qs) {
    std::vector<std::string> out;
    for (const std::string& q : qs)
      out.push_back(call(q.starts_with(R"({"op")") ? q : R"({"op":"query","query":)" + q + "}"));
    return out;
  }
  // Every view's bytes from the kept snapshot equal a whole load's; the
  // queries asked and the whole load's answers come back when asked for.
  void expect_views_of_a_whole_load(const std::string& context, std::vector<std::string>* asked = nullptr,
                                    std::vector<std::string>* from_whole = nullptr) {
    learn_labels();
    const std::vector<std::string> qs = queries();
    const std::vector<std::string> kept = answers(qs);
    read::SnapshotCache spare;
    std::swap(engine->snapshots, spare);
    const std::vector<std::string> whole = answers(qs);
    std::swap(engine->snapshots, spare);
    for (size_t i = 0; i < qs.size(); ++i) ASSERT_EQ(kept[i], whole[i]) << context << ", query " << qs[i];
    if (asked) *asked = qs;
    if (from_whole) *from_whole = whole;
  }
  // The kept snapshot while it shows the store.
  const read::ScreenSnapshot* current() {
    auto guard = engine->store->lock();
    return engine->snapshots.current(guard.conn()).get();
  }
  // The label ids, from the home view.
  void learn_labels() {
    auto home = json::parse_value(call(R"({"op":"query","query":{"type":"home"}})"));
    labels.clear();
    const json::Value* m = home ? home->find("reply")->find("model") : nullptr;
    const json::Value* ls = m ? m->find("labels") : nullptr;
    if (ls && ls->is_array())
      for (const json::Value& l : ls->as_array())
        if (const json::Value* id = l.find("id")) labels.push_back(id->as_string());
  }

  // A commit the engine is not told of, as a sync session's step that
  // reports nothing makes: a Today entry of today added or removed, a step
  // added or toggled, or a task renamed or toggled, with the store's
  // revision moved. Its text.
  std::string outside_commit() {
    const std::string t = any(tasks), n = std::to_string(++request);
    auto guard = engine->store->lock();
    store::Connection& c = guard.conn();
    auto row = [](store::EntityKind kind, std::string id, json::Object fields) {
      store::Row r;
      r.kind = kind;
      r.id = std::move(id);
      r.fields = store::FieldMap(std::move(fields));
      return r;
    };
    std::vector<store::Statement> st;
    std::string what;
    switch (pick(4)) {
      case 0: {
        std::vector<std::string> entries;
        auto today = store::load_live_children(c, store::EntityKind::TodayEntry,
                                               {store::RowColumn::LocalDate, changes::local_today(engine->clock)});
        EXPECT_TRUE(today);
        if (today)
          for (const store::Row& e : *today) entries.push_back(e.id);
        if (!entries.empty() && chance(40)) {
          const std::string id = any(entries);
          st.push_back(store::delete_row_statement(store::EntityKind::TodayEntry, id));
          what = "today entry " + id + " removed";
          break;
        }
        st.push_back(store::encode_row_upsert(
            row(store::EntityKind::TodayEntry, "oe" + n,
                {{"task_id", json::Value(t)}, {"local_date", json::Value(changes::local_today(engine->clock))},
                 {"position", json::Value(chance(50) ? "a" : "z" + n)}})));
        what = "task " + t + " planned";
        break;
      }
      case 1:
        if (!steps.empty() && chance(50)) {
          const std::string id = any(steps);
          st.push_back({"UPDATE steps SET is_done = NOT coalesce(is_done, 0) WHERE id = ?", {store::SqlValue::text(id)}});
          what = "step " + id + " toggled";
          break;
        }
        steps.push_back("os" + n);
        st.push_back(store::encode_row_upsert(row(store::EntityKind::Step, "os" + n,
                                                  {{"task_id", json::Value(t)}, {"title", json::Value("outside")},
                                                   {"is_done", json::Value(chance(50))}})));
        what = "a step of " + t + " added";
        break;
      case 2:
        st.push_back({"UPDATE tasks SET is_done = NOT coalesce(is_done, 0), completed_at = ?2 WHERE id = ?1",
                      {store::SqlValue::text(t), store::SqlValue::text(hlc::format_iso_time_ms(now))}});
        what = "task " + t + " toggled";
        break;
      default:
        st.push_back({"UPDATE tasks SET title = ?2, due_date = ?3 WHERE id = ?1",
                      {store::SqlValue::text(t), store::SqlValue::text("outside " + n),
                       store::SqlValue::text("2024-10-0" + std::to_string(1 + pick(9)))}});
        what = "task " + t + " renamed and dated";
        break;
    }
    st.push_back(store::bump_revisions(false, ""));
    EXPECT_TRUE(store::commit_statements(c, std::move(st)));
    return "a commit not told of: " + what;
  }

  // The widget and the badge as the next pump plans them from what it
  // kept are what a whole reading of today's plan and of the tasks gives.
  void expect_widget_and_badge_of_a_whole_reading(const std::string& context) {
    changes::OutcomeBuilder o;
    changes::Scope s = engine->scope(o);
    ASSERT_TRUE(engine->wake.schedule_notifications(s, true)) << context;
    engine->wake.plan_wake(s, {});
    auto guard = engine->store->lock();
    store::Connection& c = guard.conn();
    const std::string today = changes::local_today(engine->clock);
    auto plan = read::testing::whole_today_plan(c, today);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(engine->wake.widget_sent) << context;
    ASSERT_EQ(engine->wake.widget_sent->text(), json::write_text(*plan)) << context;

    // The badge by its setting: the open tasks of today's plan, and for
    // "overdue_today" also those due by today.
    auto mode = store::get_device_value(c, "badge");
    ASSERT_TRUE(mode);
    const bool today_mode = *mode && **mode == json::Value("today");
    const bool overdue_mode = *mode && **mode == json::Value("overdue_today");
    auto entries = store::load_live_children(c, store::EntityKind::TodayEntry, {store::RowColumn::LocalDate, today});
    auto tasks_now = store::load_live_rows(c, store::EntityKind::Task);
    ASSERT_TRUE(entries && tasks_now);
    std::set<std::string> planned;
    for (const store::Row& e : *entries)
      if (auto id = store::json_str(e, "task_id")) planned.insert(*id);
    uint32_t badge = 0;
    for (const store::Row& t : *tasks_now) {
      if (store::json_bool(t, "is_done") || !(today_mode || overdue_mode)) continue;
      const std::string due = store::json_str(t, "due_date").value_or(std::string()).substr(0, 10);
      if (planned.contains(t.id) || (overdue_mode && days::is_valid_day(due) && due <= today)) ++badge;
    }
    ASSERT_EQ(engine->wake.badge_sent, badge) << context;
  }

  // A run's seed, printed so that it can be repeated, and three lists to
  // start from.
  uint64_t seed_with_lists() {
    const uint64_t seed = env_number("BX_KEPT_SNAPSHOT_SEED", std::random_device{}());
    std::cout << "BX_KEPT_SNAPSHOT_SEED=" << seed << "\n";
    rng.seed(seed);
    for (int i = 0; i < 3; ++i) {
      std::string id = dispatch(head("add_list") + R"(,"title":"L)" + std::to_string(i) + "\"}");
      if (!id.empty()) lists.push_back(id);
    }
    return seed;
  }

  // From a cache as an open leaves it, home alone after each step, its
  // bytes those of a whole load; the snapshot bounded to home is mostly
  // kept through the steps rather than counted again.
  void home_alone(uint64_t seed, uint64_t steps_to_run, const std::function<std::string()>& step) {
    read::SnapshotCache opened;
    std::swap(engine->snapshots, opened);
    store::Connection* conn = &engine->store->lock().conn();
    const std::string home = R"({"op":"query","query":{"type":"home"}})";
    size_t counted = 0;
    std::string last = "the open";
    for (uint64_t i = 0; i < steps_to_run; ++i) {
      std::string reply;
      {
        store::testing::StatementTrace trace(*conn);
        reply = call(home);
        if (std::any_of(trace.texts.begin(), trace.texts.end(), [](const std::string& t) {
              return t.find("list_id, NULL, NULL, is_starred") != std::string::npos;
            }))
          ++counted;
      }
      const read::QueryContext ctx{changes::local_today(engine->clock), engine->clock.now_ms,
                                   engine->clock.utc_offset_min, true};
      auto whole = read::build_view(*conn, ctx, Query::of(QueryKind::Home), nullptr);
      ASSERT_TRUE(whole);
      json::Writer w;
      write_view_model(w, *whole);
      const json::Value parsed = json::parse_value(reply).value();
      const json::Value* model = parsed.find("reply")->find("model");
      ASSERT_NE(model, nullptr) << reply;
      ASSERT_EQ(json::to_string(*model), w.take()) << "seed " << seed << ", step " << i << ", after " << last;
      last = step();
    }
    std::cout << "counted again at " << counted << " of " << steps_to_run << " steps\n";
    EXPECT_LT(counted, steps_to_run / 2) << "seed " << seed;
  }
};

TEST_F(KeptSnapshot, EveryViewAfterEveryCommandEqualsAWholeLoad) {
  const uint64_t seed = seed_with_lists();
  const uint64_t steps_to_run = env_number("BX_KEPT_SNAPSHOT_STEPS", 300);
  for (int i = 0; i < 12; ++i) random_command();

  size_t kept_through = 0;
  std::vector<std::string> history;
  for (uint64_t step = 0; step < steps_to_run; ++step) {
    answers({R"({"type":"all"})"});  // a snapshot to keep
    const read::ScreenSnapshot* before = current();
    history.push_back(random_command());
    if (before && current() == before) ++kept_through;
    std::vector<std::string> qs, whole;
    ASSERT_NO_FATAL_FAILURE(expect_views_of_a_whole_load(
        "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ", after command " + history.back(), &qs,
        &whole));
    // Home, Today, the inbox and each list as the first views after an
    // open, from snapshots bounded to them, which no later view takes for a
    // whole one.
    std::vector<size_t> first_views;
    for (size_t i = 0; i < qs.size(); ++i)
      if (qs[i] == R"({"type":"home"})" || qs[i] == kTodayQuery || qs[i] == R"({"type":"inbox"})" || qs[i].starts_with(R"({"type":"list")"))
        first_views.push_back(i);
    read::SnapshotCache opened;
    std::swap(engine->snapshots, opened);
    std::vector<std::string> first;
    for (size_t i : first_views) first.push_back(answers({qs[i]})[0]);
    const bool bounded_kept_apart = current() == nullptr;
    std::swap(engine->snapshots, opened);
    for (size_t k = 0; k < first_views.size(); ++k)
      ASSERT_EQ(first[k], whole[first_views[k]]) << "seed " << seed << ", step " << step << ", first query "
                                                 << qs[first_views[k]] << ", after command " << history.back();
    ASSERT_TRUE(bounded_kept_apart);
  }
  // Most commands touch tasks alone and are patched in.
  std::cout << "kept through " << kept_through << " of " << steps_to_run << " commands\n";
  EXPECT_GT(kept_through, steps_to_run / 3) << "seed " << seed;
}

// Home alone between the commands, as a sidebar shown beside no other view
// after an open: the snapshot bounded to home takes each command's commit
// in place of counting every task again, and answers with the bytes of a
// whole load; commits not told of, and new days, count again.
TEST_F(KeptSnapshot, HomeAloneAfterEveryCommandEqualsAWholeLoad) {
  const uint64_t seed = seed_with_lists();
  for (int i = 0; i < 12; ++i) random_command();
  ASSERT_NO_FATAL_FAILURE(home_alone(seed, env_number("BX_KEPT_SNAPSHOT_STEPS", 300), [&] { return random_command(); }));
}

// Signed in and synced: the sync sessions run against answers made here,
// each a random page of remote changes (none, now and then) with new
// cursors and some pushed changes refused, between commands of the
// engine's own and recoveries of the refused changes.
struct KeptThroughSync : KeptSnapshot {
  int remote = 0;  // remote rows and versions made so far
  int64_t cursor = 0;
  bool refuse = false;  // some pushed changes are refused

  void SetUp() override {
    KeptSnapshot::SetUp();
    auto guard = engine->store->lock();
    store::SyncMeta m = store::load_sync_meta(guard.conn()).value();
    m.account_state = store::AccountState::Synced;
    m.replica_id = "r1";
    m.user = store::User{"u1", "a@example.test"};
    ASSERT_TRUE(store::commit_statements(guard.conn(), store::write_sync_meta(m)));
  }
  void sign_in() { dispatch(R"({"type":"secrets_loaded","access":"h.eyJzdWIiOiJ1MSJ9.s","refresh":"r"})"); }

  json::Value upsert(const char* entity, std::string id, json::Object fields) {
    json::Object versions;
    for (const json::Member& f : fields) versions.push_back({f.key, json::Value(1000 + remote)});
    return json::Value(json::Object{{"entity_type", json::Value(entity)}, {"entity_id", json::Value(std::move(id))},
                                    {"op", json::Value("upsert")}, {"fields", json::Value(std::move(fields))},
                                    {"field_versions", json::Value(std::move(versions))}});
  }
  // One remote change; rows of tasks and what hangs off them mostly, now
  // and then a list or a label.
  virtual json::Value remote_change() {
    const std::string n = std::to_string(++remote);
    const std::string t = any(tasks);
    if (chance(8)) {
      if (chance(50)) return upsert("label", "rb" + n, {{"name", json::Value("remote" + n)}});
      lists.push_back("rL" + n);
      return upsert("list", "rL" + n, {{"title", json::Value("remote list")}, {"position", json::Value("z" + n)}});
    }
    switch (pick(10)) {
      case 0:
      case 1: {
        tasks.push_back("rt" + n);
        return upsert("task", "rt" + n, {{"list_id", json::Value(any(lists))}, {"title", json::Value("remote " + n)},
                                         {"position", json::Value("m" + n)}, {"is_done", json::Value(false)}});
      }
      case 2: return upsert("task", t, {{"title", json::Value("remote edit " + n)}});
      case 3: return upsert("task", t, {{"is_done", json::Value(chance(50))}, {"is_starred", json::Value(chance(50))}});
      case 4: return upsert("task", t, {{"due_date", json::Value("2024-10-0" + std::to_string(1 + pick(9)))}});
      case 5: return upsert("task", t, {{"list_id", json::Value(any(lists))}, {"position", json::Value("a" + n)}});
      case 6:
        return json::Value(json::Object{{"entity_type", json::Value("task")}, {"entity_id", json::Value(t)},
                                        {"op", json::Value("delete")}});
      case 7:
        steps.push_back("rs" + n);
        return upsert("step", "rs" + n, {{"task_id", json::Value(t)}, {"title", json::Value("remote step")},
                                         {"is_done", json::Value(chance(50))}, {"position", json::Value("s" + n)}});
      case 8:
        return upsert("today_entry", "re" + n, {{"task_id", json::Value(t)}, {"local_date", json::Value("2024-10-04")},
                                                {"position", json::Value("e" + n)}});
      default:
        return upsert("task_label", "rl" + n, {{"task_id", json::Value(t)}, {"label_id", json::Value(any(labels))}});
    }
  }
  // What the service keeps beside the pages made here: the streams of its
  // manifest (none: the answers say nothing of them), the id of the user's
  // own stream and remote changes of its own making.
  virtual json::Value manifest() { return {}; }
  virtual std::string own_stream() { return "u1"; }
  virtual void service_changes(json::Array&) {}

  // The rows a snapshot of the account holds: the store's live rows, which
  // the server has as the device sent them.
  json::Array account_rows() {
    json::Array rows;
    auto guard = engine->store->lock();
    for (store::EntityKind kind : store::kEntityKinds) {
      const std::vector<store::Row> live = store::load_live_rows(guard.conn(), kind).value();
      for (const store::Row& r : live) {
        json::Object versions, stamps;
        for (const auto& [field, v] : r.fv) {
          versions.push_back({field, json::Value(v.version)});
          stamps.push_back({field, json::Value(v.hlc)});
        }
        rows.push_back(json::Value(json::Object{{"entity_type", json::Value(store::entity_kind_name(kind))},
                                                {"entity_id", json::Value(r.id)}, {"fields", r.fields.to_value()},
                                                {"field_versions", json::Value(std::move(versions))},
                                                {"field_hlc", json::Value(std::move(stamps))}}));
      }
    }
    return rows;
  }
  void answer(const std::string& id, uint16_t status, json::Value body) {
    call(testing::ServiceAnswer{status, std::move(body)}.complete(id));
  }
  // Answers the oldest sync request out. An exchange gets its operations
  // applied, `changes` remote changes and the cursor moved; a snapshot
  // (a re-download's or a sign-in's) the account's rows, the older tier and
  // a list's history none; an upload, a replica or an acknowledgement what
  // the test server gives. False when none is out.
  bool answer_sync(int changes) {
    if (sync_requests.empty()) return false;
    testing::ServiceRequest out = std::move(sync_requests.front());
    sync_requests.erase(sync_requests.begin());
    using json::Object;
    const json::Value now_text(hlc::format_iso_time_ms(now));
    if (out.path == "/v2/snapshots") {
      const json::Value* want = out.body.find("want");
      const bool older = want && json::to_string(*want) == R"(["older_done"])";
      answer(out.id, 200, json::Value(Object{{"snapshot_token", json::Value(older ? "older" : "whole")},
                                             {"cursors", json::Value(Object{{own_stream(), json::Value(cursor)}})}}));
      return true;
    }
    if (out.path.starts_with("/v2/snapshots/")) {
      const bool older = out.path.starts_with("/v2/snapshots/older");
      answer(out.id, 200, json::Value(Object{{"rows", json::Value(older ? json::Array{} : account_rows())},
                                             {"next_after", json::Value()}, {"has_more", json::Value(false)},
                                             {"now", now_text}}));
      return true;
    }
    if (out.path == "/v2/history") {
      answer(out.id, 200, json::Value(Object{{"rows", json::Value(json::Array{})}, {"now", now_text},
                                             {"next_before", json::Value()}, {"has_more", json::Value(false)}}));
      return true;
    }
    if (out.path == "/v1/replicas") {
      answer(out.id, 200, json::Value(Object{{"replica_id", json::Value("r" + std::to_string(++remote))}}));
      return true;
    }
    if (out.path.starts_with("/v1/uploads/")) {
      answer(out.id, 204, {});
      return true;
    }
    if (out.path == "/v1/uploads") {
      answer(out.id, 200, json::Value(Object{{"id_map", json::Value(Object{})},
                                             {"renamed_lists", json::Value(json::Array{})}}));
      return true;
    }
    const json::Value& request = out.body;
    json::Array results, page;
    if (const json::Value* ops = request.find("ops"); ops && ops->is_array())
      for (const json::Value& op : ops->as_array()) {
        json::Object versions;
        if (const json::Value* fields = op.find("fields"); fields && fields->is_object())
          for (const json::Member& f : fields->as_object()) versions.push_back({f.key, json::Value(1000 + remote)});
        if (refuse && chance(15))  // the change waits on the sync screen
          results.push_back(json::Value(json::Object{{"op_id", *op.find("op_id")}, {"status", json::Value("rejected")},
                                                     {"error", json::Value("gone")}}));
        else
          results.push_back(json::Value(json::Object{{"op_id", *op.find("op_id")}, {"status", json::Value("applied")},
                                                     {"field_versions", json::Value(std::move(versions))}}));
      }
    service_changes(page);
    for (int i = 0; i < changes; ++i) page.push_back(remote_change());
    json::Object body{{"results", json::Value(std::move(results))},
                      {"changes", json::Value(std::move(page))},
                      {"cursors", json::Value(json::Object{{own_stream(), json::Value(++cursor)}})},
                      {"has_more", json::Value(false)}};
    if (json::Value m = manifest(); !m.is_null()) body.push_back({"manifest", std::move(m)});
    answer(out.id, 200, json::Value(std::move(body)));
    return true;
  }
  // A recovery of a refused change shown on the sync screen; its text, or
  // empty when none is refused.
  std::string recover() {
    auto sync = json::parse_value(call(R"({"op":"query","query":{"type":"sync"}})"));
    const json::Value* dead = sync ? sync->find("reply")->find("model")->find("dead") : nullptr;
    if (!dead || !dead->is_array() || dead->as_array().empty()) return {};
    const std::string op = quoted(dead->as_array()[pick(dead->as_array().size())].find("op_id")->as_string());
    std::string c;
    switch (pick(4)) {
      case 0: c = head("use_mine") + R"(,"op_id":)" + op + R"(,"confirmed":true})"; break;
      case 3: c = head("send_anyway") + R"(,"op_id":)" + op + R"(,"confirmed":true})"; break;
      case 1: c = head("copy_dead_to_tasks") + R"(,"op_id":)" + op + "}"; break;
      default: c = head("discard_dead") + R"(,"op_id":)" + op + "}"; break;
    }
    if (std::string id = dispatch(c); !id.empty()) tasks.push_back(id);
    return c;
  }
  // Answers every request out with no changes until the sessions rest.
  void settle() {
    for (int i = 0; i < 20 && answer_sync(0); ++i) {
    }
    ASSERT_TRUE(sync_requests.empty());
  }
  // A random store of a few lists, signed in with its sessions at rest and
  // the server refusing some pushes from now on; the seed is printed.
  void start_signed_in(uint64_t& seed) {
    seed = seed_with_lists();
    learn_labels();
    for (int i = 0; i < 8; ++i) random_command();
    sign_in();
    ASSERT_NO_FATAL_FAILURE(settle());
    refuse = true;
  }
};

TEST_F(KeptThroughSync, AnIdleExchangeKeepsTheSnapshotAndShowsTheNewSyncTime) {
  sign_in();
  settle();
  now += 60000;
  dispatch(R"({"type":"clock","now":)" + std::to_string(now) + R"(,"tz":"UTC","locale":""})");
  answers({R"({"type":"all"})"});  // a whole snapshot to keep
  const read::ScreenSnapshot* before = current();
  ASSERT_NE(before, nullptr);
  dispatch(head("sync_now") + "}");
  ASSERT_EQ(sync_requests.size(), 1u);
  answer_sync(0);
  EXPECT_EQ(current(), before);
  EXPECT_NE(answers({R"({"type":"sync"})"})[0].find(R"("last_sync_at":)" + std::to_string(now)), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(expect_views_of_a_whole_load("after an idle exchange"));
}

TEST_F(KeptThroughSync, EveryViewAfterEveryExchangeEqualsAWholeLoad) {
  const uint64_t steps_to_run = env_number("BX_KEPT_SNAPSHOT_STEPS", 300) / 2;
  uint64_t seed = 0;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(seed));

  size_t exchanges = 0, kept_through = 0, recoveries = 0, recoveries_kept = 0;
  std::string last;
  for (uint64_t step = 0; step < steps_to_run; ++step) {
    answers({R"({"type":"today"})"});  // a snapshot to keep
    const read::ScreenSnapshot* before = current();
    if (chance(8) && !(last = recover()).empty()) {
      ++recoveries;
      if (before && current() == before) ++recoveries_kept;
      if (sync_requests.empty()) dispatch(head("sync_now") + "}");
    } else if (sync_requests.empty() || chance(20)) {
      last = random_command();
      if (sync_requests.empty()) dispatch(head("sync_now") + "}");
    } else {
      const int changes = chance(25) ? 0 : 1 + int(pick(4));
      answer_sync(changes);
      last = "an exchange of " + std::to_string(changes) + " changes";
      ++exchanges;
      if (before && current() == before) ++kept_through;
    }
    ASSERT_NO_FATAL_FAILURE(expect_views_of_a_whole_load("seed " + std::to_string(seed) + ", step " +
                                                         std::to_string(step) + ", after " + last));
  }
  std::cout << "kept through " << kept_through << " of " << exchanges << " exchanges and " << recoveries_kept << " of "
            << recoveries << " recoveries\n";
  EXPECT_GT(kept_through, exchanges / 3) << "seed " << seed;
}

// Home alone through the sync sessions' commits too: exchanges of random
// pages, recoveries and commands, the kept snapshot bounded to home taking
// each commit it is told of.
TEST_F(KeptThroughSync, HomeAloneAfterEveryExchangeEqualsAWholeLoad) {
  uint64_t seed = 0;
  ASSERT_NO_FATAL_FAILURE(start_signed_in(seed));
  ASSERT_NO_FATAL_FAILURE(home_alone(seed, env_number("BX_KEPT_SNAPSHOT_STEPS", 300) / 2, [&]() -> std::string {
    if (chance(8))
      if (std::string c = recover(); !c.empty()) return c;
    if (sync_requests.empty() || chance(20)) {
      std::string c = random_command();
      if (sync_requests.empty()) dispatch(head("sync_now") + "}");
      return c;
    }
    const int changes = chance(25) ? 0 : 1 + int(pick(4));
    answer_sync(changes);
    learn_labels();
    return "an exchange of " + std::to_string(changes) + " changes";
  }));
}

// A reply names every view whose bytes it changed: before and after each
// random data command, settings change, sync exchange, answer of the
// service, recovery or host event, with the engine clock held still, every
// kind of query and view the tables give (protocol/request/views.def) is
// read for every known list, label and task, and each one that
// differs must be named in the reply's `changed` (its own key, or the key of
// every view of its kind). Two of the lists are shared, one of them owned by
// another member. The service (engine/test_service.h) answers the sharing,
// assistants, import and account requests; the sync pages come from here,
// a re-download's snapshot and the older tier's included. A run ends with
// the session ended (a sign-out or the account's deletion) and another
// started. The export is not read: it is a document made when the user asks
// for it, not a screen kept on display.
struct NamedViews : KeptThroughSync {
  std::vector<std::string> groups, links, attachments, all_lists, all_labels, live_tasks, deleted_lists;
  std::string inbox_id, shared_list, owned_list;

  // One reply to compare: the word of the key that names its view
  // ("list:ID") and the request that reads it; for a view of an id, the
  // same request for an id nothing has, whose reply (with the id put in)
  // stands for the view before the id came to be.
  static constexpr const char* kProbe = "~probe";
  struct Read {
    std::string word, request, id, probe;
  };

  static std::string key_word(const json::Value& key) {
    std::string w = key.find("type")->as_string();
    for (const char* member : {"id", "list_id"})
      if (const json::Value* id = key.find(member)) w += ":" + id->as_string();
    return w;
  }
  // The reply's changed views as words; none for a reply without an outcome.
  static std::set<std::string> named_in(const std::string& reply) {
    std::set<std::string> out;
    auto v = json::parse_value(reply);
    const json::Value* r = v ? v->find("reply") : nullptr;
    const json::Value* o = r ? r->find("outcome") : nullptr;
    const json::Value* changed = o ? o->find("changed") : nullptr;
    if (changed && changed->is_array())
      for (const json::Value& k : changed->as_array()) out.insert(key_word(k));
    return out;
  }
  static bool covers(const std::set<std::string>& named, const std::string& word) {
    if (named.contains(word)) return true;
    const size_t colon = word.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = word.substr(0, colon);
    return (kind == "list" || kind == "label" || kind == "task") && named.contains("any_" + kind);
  }

  // Seeds the run (printed; BX_KEPT_SNAPSHOT_SEED repeats it) and makes the
  // lists the random commands pick from.
  void start_run(uint64_t& seed) {
    seed = env_number("BX_KEPT_SNAPSHOT_SEED", std::random_device{}());
    std::cout << "BX_KEPT_SNAPSHOT_SEED=" << seed << "\n";
    rng.seed(seed);
    learn();
    for (int i = 0; i < 4; ++i) dispatch(head("add_list") + R"(,"title":"L)" + std::to_string(i) + "\"}");
    learn();
    ASSERT_GE(all_lists.size(), 5u);
    reads();
    std::string problems;
    for (const std::string& u : unread) problems += "\n  " + u;
    ASSERT_TRUE(unread.empty()) << "every kind of view and query must be read:" << problems;
  }

  void learn() {
    learn_labels();
    for (const std::string& l : labels)
      if (std::find(all_labels.begin(), all_labels.end(), l) == all_labels.end()) all_labels.push_back(l);
    auto v = json::parse_value(call(R"({"op":"view","key":{"type":"lists"}})"));
    const json::Value* view = v ? v->find("reply")->find("view") : nullptr;
    const json::Value* ls = view ? view->find("lists") : nullptr;
    if (ls && ls->is_array())
      for (const json::Value& l : ls->as_array()) {
        const std::string id = l.find("id")->as_string();
        if (l.find("kind")->as_string() == "inbox") inbox_id = id;
        if (std::find(all_lists.begin(), all_lists.end(), id) == all_lists.end()) all_lists.push_back(id);
      }
    lists = all_lists;
  }

  // The export is a document made when the user asks for it, not a screen
  // kept on display.
  static bool not_read(std::string_view tag) { return tag == "export"; }

  // What the tables have that `reads` cannot read; the run fails at its
  // start unless this is empty.
  std::vector<std::string> unread;

  // Every view the tables give, read for every known id: each query kind
  // and each kind a `view` request answers. Kinds without fields are read
  // as their tag alone; a kind with fields or an id is read as
  // `with_fields` says, and one missing there is unread. So is a view kind
  // that no request reads (the any_ kinds stand for every view of their
  // kind and are covered by it).
  std::vector<Read> reads() {
    std::vector<Read> r;
    unread.clear();
    // The id the request names, when it names one.
    auto add = [&](std::string word, std::string request, std::string id) {
      std::string probe;
      if (!id.empty()) {
        probe = request;
        probe.replace(probe.find(quoted(id)), id.size() + 2, quoted(kProbe));
      }
      r.push_back({std::move(word), std::move(request), std::move(id), std::move(probe)});
    };
    auto word_of = [](const ViewKey& k) {
      return std::string(view_kind_name(k.kind)) + (k.id.empty() ? "" : ":" + k.id);
    };
    // The word is the key of the view the query builds.
    auto query = [&](const std::string& q, std::string id = {}) {
      const ViewKey key = view_key_for_query(read_query(*json::parse_buffered(q)).value());
      if (id.empty()) id = key.id;
      add(word_of(key), R"({"op":"query","query":)" + q + "}", std::move(id));
    };
    auto view_read = [&](const std::string& k) {
      const ViewKey key = read_view_key(*json::parse_buffered(k)).value();
      add(word_of(key), R"({"op":"view","key":)" + k + "}", key.id);
    };
    // Each id view also for an id nothing has.
    auto and_probe = [](std::vector<std::string> ids) {
      ids.push_back(kProbe);
      return ids;
    };
    auto per = [&](const std::vector<std::string>& ids, const std::string& head, auto read) {
      return [this, and_probe, ids, head, read] {
        for (const std::string& id : and_probe(ids)) read(head + quoted(id) + "}");
      };
    };
    const auto in_list = [&](const std::string& head) { return per(all_lists, head, query); };
    const std::map<std::string_view, std::function<void()>> with_fields = {
        {"query inbox",
         [&] {
           query(R"({"type":"inbox"})");
           query(R"({"type":"inbox","since":0,"only_new":true})");
         }},
        {"query first_run",
         [&] {
           query(R"({"type":"first_run"})");
           query(R"({"type":"first_run","sidebar":true,"keys":true})");
           query(R"({"type":"first_run","list":"today","sidebar":true})");
           for (const std::string& l : and_probe(all_lists)) query(R"({"type":"first_run","list":)" + quoted(l) + "}", l);
         }},
        {"query search",
         [&] {
           for (const char* text : {"task", "edited", "step", "tag", "remote", "l"})
             query(std::string(R"({"type":"search","text":")") + text + "\"}");
         }},
        {"query list", in_list(R"({"type":"list","id":)")},
        {"query list_task_order", in_list(R"({"type":"list_task_order","list_id":)")},
        {"query list_sharing", in_list(R"({"type":"list_sharing","list_id":)")},
        {"query label", per(all_labels, R"({"type":"label","label_id":)", query)},
        {"query task", per(tasks, R"({"type":"task","id":)", query)},
        {"view list", per(all_lists, R"({"type":"list","id":)", view_read)},
        {"view task", per(tasks, R"({"type":"task","id":)", view_read)},
    };
    std::set<std::string> used;
    auto read_kind = [&](const std::string& what, std::string_view tag, bool has_fields, const auto& plain) {
      if (not_read(tag)) return;
      if (const auto it = with_fields.find(what); it != with_fields.end()) {
        used.insert(what);
        it->second();
      } else if (!has_fields) {
        plain(std::string(R"({"type":")") + std::string(tag) + "\"}");
      } else {
        unread.push_back(what + " has fields and no reader in NamedViews::reads");
      }
    };
    const json::UnionDef& queries = json_def(static_cast<Query*>(nullptr));
    for (const json::VariantDef& v : queries.variants)
      read_kind("query " + std::string(v.name), v.name, !v.content.fields.empty(), query);
    for (const json::VariantDef& v : bx::view::json_def(static_cast<View*>(nullptr)).variants) {
      size_t k = 0;
      while (k < kViewKindCount && view_kind_name(ViewKind(k)) != v.name) ++k;
      if (k == kViewKindCount) {
        unread.push_back("the view " + std::string(v.name) + " has no view kind");
        continue;
      }
      read_kind("view " + std::string(v.name), v.name, view_kind_has_id(ViewKind(k)), view_read);
    }
    for (const auto& entry : with_fields)
      if (!used.contains(std::string(entry.first)))
        unread.push_back(std::string(entry.first) + " in NamedViews::reads is no kind");

    std::set<std::string> kinds_read;
    for (const Read& one : r) kinds_read.insert(one.word.substr(0, one.word.find(':')));
    for (size_t k = 0; k < kViewKindCount; ++k) {
      const std::string tag(view_kind_name(ViewKind(k)));
      const std::string kind = tag.starts_with("any_") ? tag.substr(4) : tag;
      if (!not_read(tag) && !kinds_read.contains(kind))
        unread.push_back("no request in NamedViews::reads reads the view kind " + tag);
    }
    return r;
  }
  std::map<std::string, std::string> replies(const std::vector<Read>& rs) {
    std::map<std::string, std::string> out;
    for (const Read& r : rs) {
      out.emplace(r.request, call(r.request));
      if (!r.probe.empty() && !out.contains(r.probe)) out.emplace(r.probe, call(r.probe));
    }
    return out;
  }
  // The reply before the step: as read, or, for an id that came to be in
  // the step, the reply for an id nothing has.
  static std::string reply_before(const std::map<std::string, std::string>& before, const Read& r) {
    if (const auto it = before.find(r.request); it != before.end()) return it->second;
    std::string text = before.at(r.probe);
    for (size_t at = text.find(kProbe); at != std::string::npos; at = text.find(kProbe, at + r.id.size()))
      text.replace(at, std::string_view(kProbe).size(), r.id);
    return text;
  }

  // Signed in and synced as KeptThroughSync starts, with stored members
  // and streams for two lists: one the user owns and shares, one another
  // member owns. The attachments folder and a file to attach are in `files`.
  store::testing::TempDir files;
  std::string picked;  // the file the user attaches
  testing::TestService service;
  json::Value manifest() override { return service.manifest(); }
  std::string own_stream() override { return service.user; }
  void service_changes(json::Array& page) override {
    for (json::Value& c : service.to_pull) page.push_back(std::move(c));
    service.to_pull.clear();
  }
  void SetUp() override {
    KeptSnapshot::SetUp();
    std::filesystem::create_directories(files.path() / "blobs");
    engine->transfers.blob_dir = (files.path() / "blobs").string();
    picked = (files.path() / "picked.txt").string();
    std::ofstream(picked) << "abc";
  }
  void go_synced() {
    owned_list = all_lists.at(2);
    shared_list = all_lists.at(3);
    auto guard = engine->store->lock();
    store::SyncMeta m = store::load_sync_meta(guard.conn()).value();
    m.account_state = store::AccountState::Synced;
    m.replica_id = "r1";
    m.user = store::User{"u1", "a@example.test"};
    m.streams[owned_list] = store::SyncStream{owned_list, "1", std::nullopt, true, MemberRole::Owner};
    m.streams[shared_list] = store::SyncStream{shared_list, "1", std::nullopt, true, MemberRole::Editor};
    // The service keeps them so, and holds an invitation to a list of
    // another owner the device does not have yet.
    service.cursor = &cursor;
    service.now = &now;
    service.add_stream(owned_list, "u1", 1, {{"u2", "editor"}, {"u3", "viewer"}});
    service.add_stream(shared_list, "u3", 1, {{"u1", "editor"}, {"u2", "editor"}});
    service.add_invite("tok", "rJoined", "u2");
    std::vector<store::Statement> st = store::write_sync_meta(m);
    for (const std::string& l : {owned_list, shared_list}) {
      const std::vector<MemberItem> members{{"u1", "Me", l == owned_list ? MemberRole::Owner : MemberRole::Editor, "1"},
                                            {"u2", "Two", MemberRole::Editor, "2"},
                                            {"u3", "Three", l == owned_list ? MemberRole::Viewer : MemberRole::Owner, "3"}};
      for (store::Statement& s : store::replace_members_statements(l, members)) st.push_back(std::move(s));
    }
    ASSERT_TRUE(store::commit_statements(guard.conn(), std::move(st)));
  }

  std::string iso_in_hours(int hours) { return hlc::format_iso_time_ms(now + int64_t(hours) * 3600000); }

  json::Value remote_change() override {
    const std::string n = std::to_string(++remote);
    const std::string t = some_task();
    switch (pick(14)) {
      case 0:
        attachments.push_back("ra" + n);
        return upsert("attachment", "ra" + n, {{"task_id", json::Value(t)}, {"name", json::Value("a.txt")},
                                               {"content_type", json::Value("text/plain")}, {"size", json::Value(3)},
                                               {"sha256", json::Value(std::string(64, 'a'))},
                                               {"created_at", json::Value(iso_in_hours(-1))}});
      case 1:
        return upsert("task_personal", "rp" + n, {{"task_id", json::Value(t)}, {"is_starred", json::Value(chance(50))},
                                                  {"reminder_at", json::Value(iso_in_hours(2))},
                                                  {"reminder_on", json::Value(chance(50))}});
      case 2:
        return upsert("task", t, {{"ask_state", json::Value("open")}, {"ask_options", json::Value(json::Array{json::Value("yes")})}});
      case 3:
        return chance(50) ? upsert("task", t, {{"note", json::Value("remote note " + n)}})
                          : upsert("task", t, {{"source_agent", json::Value("helper")}});
      case 4: return upsert("task", t, {{"assignee_user_id", json::Value(chance(50) ? "u2" : "")}});
      case 5:
        groups.push_back("rg" + n);
        return upsert("group", "rg" + n, {{"title", json::Value("remote group")}, {"position", json::Value("g" + n)}});
      case 6: return upsert("list", any(lists), {{"title", json::Value("remote title " + n)}});
      default: return KeptThroughSync::remote_change();
    }
  }

  // One data command of any kind, on any of the lists, shared ones
  // included; its text.
  std::string data_command() {
    const std::string t = some_task(), l = any(all_lists), day = "2024-10-0" + std::to_string(1 + pick(9));
    const std::string on = chance(50) ? "true" : "false";
    std::string c;
    auto keep = [&](std::vector<std::string>& into) {
      if (std::string id = dispatch(c); !id.empty()) into.push_back(id);
      return c;
    };
    switch (pick(48)) {
      case 0:
      case 1:
        c = head("add_task") + R"(,"title":"task )" + std::to_string(request) + R"(","list_id":)" + quoted(l) +
            (chance(30) ? R"(,"today":true)" : "") + "}";
        return keep(tasks);
      case 2: c = head("complete_task") + R"(,"task_id":)" + quoted(t) + R"(,"done":)" + on + "}"; break;
      case 3: c = head("set_today") + R"(,"task_id":)" + quoted(t) + R"(,"on":)" + on + "}"; break;
      case 4: c = head("edit_task") + R"(,"task_id":)" + quoted(t) + R"(,"patch":{"is_starred":)" + on + "}}"; break;
      case 5:
        c = head("edit_task") + R"(,"task_id":)" + quoted(t) + R"(,"patch":{"reminder_at":)" +
            quoted(chance(70) ? iso_in_hours(int(pick(72)) - 24) : "") + "}}";
        break;
      case 6:
        c = head("edit_task") + R"(,"task_id":)" + quoted(t) + R"(,"patch":{"due_date":)" + quoted(chance(80) ? day : "") +
            R"(,"title":"edited )" + std::to_string(request) + R"(","note":"n"}})";
        break;
      case 7: c = head("move_task") + R"(,"task_id":)" + quoted(t) + R"(,"list_id":)" + quoted(l) + "}"; break;
      case 8:
        c = head("delete_task") + R"(,"task_id":)" + quoted(t) + "}";
        deleted.push_back(t);
        break;
      case 9: c = head("restore_task") + R"(,"id":)" + quoted(last_or_any(*this, deleted)) + "}"; break;
      case 10: c = head("duplicate_task") + R"(,"id":)" + quoted(t) + "}"; return keep(tasks);
      case 11: c = head("add_step") + R"(,"task_id":)" + quoted(t) + R"(,"title":"step"})"; return keep(steps);
      case 12: c = head("set_step_done") + R"(,"step_id":)" + quoted(any(steps)) + R"(,"done":)" + on + "}"; break;
      case 13: c = head("rename_step") + R"(,"step_id":)" + quoted(any(steps)) + R"(,"title":"step renamed"})"; break;
      case 14: c = head("delete_step") + R"(,"step_id":)" + quoted(any(steps)) + "}"; break;
      case 15: c = head("move_step") + R"(,"step_id":)" + quoted(any(steps)) + "}"; break;
      case 16: c = head("promote_step") + R"(,"step_id":)" + quoted(any(steps)) + "}"; break;
      case 17: c = head("add_list") + R"(,"title":"list )" + std::to_string(request) + "\"}"; return keep(all_lists);
      case 18: c = head("rename_list") + R"(,"list_id":)" + quoted(l) + R"(,"title":"renamed )" + std::to_string(request) + "\"}"; break;
      case 19:
        c = head("delete_list") + R"(,"list_id":)" + quoted(l) + "}";
        deleted_lists.push_back(l);
        break;
      case 20: c = head("restore_list") + R"(,"id":)" + quoted(last_or_any(*this, deleted_lists)) + "}"; break;
      case 21: c = head("duplicate_list") + R"(,"id":)" + quoted(l) + "}"; return keep(all_lists);
      case 22:
        c = head("set_list_theme") + R"(,"id":)" + quoted(chance(30) ? inbox_id : l) +
            (chance(80) ? R"(,"theme":")" + std::string(chance(50) ? "teal" : "red") + "\"" : "") + "}";
        break;
      case 23:
        c = head("move_list_to_group") + R"(,"list_id":)" + quoted(l) +
            (chance(70) ? R"(,"group_id":)" + quoted(any(groups)) : "") + "}";
        break;
      case 24: c = head("add_group") + R"(,"title":"group )" + std::to_string(request) + "\"}"; return keep(groups);
      case 25: c = head("rename_group") + R"(,"group_id":)" + quoted(any(groups)) + R"(,"title":"regrouped"})"; break;
      case 26: c = head("ungroup") + R"(,"group_id":)" + quoted(any(groups)) + "}"; break;
      case 27:
        c = head("set_group_collapsed") + R"(,"group_id":)" + quoted(any(groups)) + R"(,"collapsed":)" + on + "}";
        break;
      case 28:
        c = head("move_home_item") + R"(,"id":)" + quoted(chance(50) ? l : any(groups)) +
            (chance(70) ? R"(,"before_id":)" + quoted(chance(50) ? any(all_lists) : any(groups)) : "") + "}";
        break;
      case 29: c = head("reorder_task") + R"(,"task_id":)" + quoted(t) + R"(,"before_id":)" + quoted(any(tasks)) + "}"; break;
      case 30:
        c = head("reorder_today") + R"(,"task_id":)" + quoted(planned_task()) +
            (chance(70) ? R"(,"before_id":)" + quoted(planned_task()) : "") + "}";
        break;
      case 31:
        c = head("set_repeat") + R"(,"task_id":)" + quoted(t) + (chance(70) ? R"(,"rule":"FREQ=DAILY")" : "") + "}";
        break;
      case 32: c = head("set_start_date") + R"(,"id":)" + quoted(t) + (chance(70) ? R"(,"date":)" + quoted(day) : "") + "}"; break;
      case 33: c = head("add_label") + R"(,"name":"label )" + std::to_string(request) + "\"}"; break;
      case 34:
        c = head("edit_label") + R"(,"label_id":)" + quoted(any(labels)) + R"(,"name":"relabel )" +
            std::to_string(request) + R"(","color":"red"})";
        break;
      case 35: c = head("delete_label") + R"(,"label_id":)" + quoted(any(labels)) + "}"; break;
      case 36: c = head("tag_task") + R"(,"task_id":)" + quoted(t) + R"(,"name":"tag)" + std::to_string(pick(3)) + "\"}"; break;
      case 37: c = head("untag_task") + R"(,"task_id":)" + quoted(t) + R"(,"label_id":)" + quoted(label_of(t)) + "}"; break;
      case 38:
        c = head("add_link") + R"(,"task_id":)" + quoted(t) + R"(,"url":"https://example.org/a","title":"a"})";
        return keep(links);
      case 39:
        c = head(chance(50) ? "edit_link" : "delete_link") + R"(,"link_id":)" + quoted(any(links)) +
            R"(,"title":"b"})";
        break;
      case 40: {
        static const char* const kLists[] = {"today", "inbox", "all", "important", "planned", "completed", "assigned"};
        const std::string target = chance(50) ? std::string(kLists[pick(std::size(kLists))]) : l;
        static const char* const kBy[] = {"due", "today", "title", "created", "completed", "importance"};
        c = head("set_sort") + R"(,"list_id":)" + quoted(target) +
            (chance(80) ? R"(,"by":)" + quoted(kBy[pick(std::size(kBy))]) : "") + R"(,"reverse":)" + on + "}";
        break;
      }
      case 41: {
        static const char* const kFlags[] = {"add_to_top", "star_to_top", "confirm_delete", "questions_from_assistants",
                                             "show_important", "show_planned", "show_all", "reminders",
                                             "strip_dates", "recognize_dates", "feedback_shake", "feedback_screenshot"};
        c = head("set_setting") + R"(,"key":)" + quoted(kFlags[pick(std::size(kFlags))]) + R"(,"value":)" + on + "}";
        break;
      }
      case 42: {
        static const std::pair<const char*, std::vector<const char*>> kDevice[] = {
            {"theme", {"dark", "light"}},         {"badge", {"off", "today", "overdue_today"}},
            {"week_start", {"sunday", "monday"}}, {"date_format", {"dmy", "ymd"}},
            {"time_format", {"12h", "24h"}},      {"due_summary_time", {"07:30", "09:00"}},
            {"inbox_seen_at", {"0", "99999999999999"}}, {"due_summary", {"true", "false"}},
            {"smart_completed", {"true", "false"}}, {"plan_day_prompt", {"true", "false"}},
            {"completion_sound", {"true", "false"}}, {"reminder_prompt_seen", {"true", "false"}},
            {"auto_hide_empty_smart_lists", {"true", "false"}}, {"import_card_dismissed", {"true", "false"}}};
        const auto& [key, values] = kDevice[pick(std::size(kDevice))];
        c = head("set_device_setting") + R"(,"key":")" + key + R"(","value":)" + quoted(values[pick(values.size())]) + "}";
        break;
      }
      case 43:
        c = pick(3) == 0 ? head("dismiss_plan_prompt") + "}"
            : chance(70) ? head("add_recent_search") + R"(,"text":"s)" + std::to_string(pick(4)) + "\"}"
                         : head("clear_recent_searches") + "}";
        break;
      case 44:
        c = head("set_task_assignee") + R"(,"task_id":)" + quoted(t) +
            (chance(80) ? R"(,"assignee_user_id":)" + quoted(chance(50) ? "u2" : "u1") : "") + "}";
        break;
      case 45: {
        static const char* const kModes[] = {"all", "assigned", "off"};
        c = head("set_list_notification_mode") + R"(,"list_id":)" + quoted(l) + R"(,"mode":)" +
            quoted(kModes[pick(3)]) + "}";
        break;
      }
      case 46:
        c = chance(50) ? head("answer_question") + R"(,"task_id":)" + quoted(t) + R"(,"answer":"yes"})"
            : chance(50) ? head(chance(50) ? "delete_attachment" : "restore_attachment") + R"(,"id":)" + quoted(any(attachments)) + "}"
                         : head("clear_source") + R"(,"task_id":)" + quoted(t) + "}";
        break;
      default:
        c = R"({"type":"notification_action","task_id":)" + quoted(t) + R"(,"action":)" +
            quoted(chance(50) ? "complete" : "snooze") + "}";
        break;
    }
    dispatch(c);
    return c;
  }

  // The id of the list's share link at the service, or one it never gave.
  std::string link_of(const std::string& list) {
    const auto it = service.streams.find(list);
    return it == service.streams.end() || it->second.link_id.empty() ? "k1" : it->second.link_id;
  }
  // One command of the host or the user beside the data commands:
  // attaching a file and the host's transfer reports, the sharing requests,
  // the import's commands (its callback the service's consent), the sign-in
  // steps before a code check, the assistants' requests, the foreground and
  // a push. Those that end or replace the session (sign-out, account
  // deletion, the choice after a sign-in, a code check, the host's own
  // sign-in, the web session) come last in a run.
  std::string local_command() {
    const std::string t = some_task(), l = any(all_lists), a = any(attachments);
    const std::string member = chance(50) ? "u2" : "u3";
    std::string c;
    switch (pick(24)) {
      case 0:
        c = head("add_attachment") + R"(,"task_id":)" + quoted(t) + R"(,"name":"picked.txt","mime":"text/plain","source_path":)" +
            quoted(picked) + "}";
        if (std::string id = dispatch(c); !id.empty()) attachments.push_back(id);
        return c;
      case 1: c = R"({"type":"file_uploaded","attachment_id":)" + quoted(a) + "}"; break;
      case 2: c = R"({"type":"file_downloaded","attachment_id":)" + quoted(a) + "}"; break;
      case 3:
        c = R"({"type":"file_transfer_failed","attachment_id":)" + quoted(a) + R"(,"retryable":)" +
            (chance(50) ? "true" : "false") + (chance(30) ? R"(,"quota_exceeded":true)" : "") + "}";
        break;
      case 4: c = R"({"type":"file_open_failed","attachment_id":)" + quoted(a) + "}"; break;
      case 5:
        c = std::string(R"({"type":")") + (chance(50) ? "open_attachment" : "retry_attachment_upload") + R"(","id":)" +
            quoted(a) + "}";
        break;
      case 6: c = R"({"type":"load_list_sharing","list_id":)" + quoted(l) + "}"; break;
      case 7: c = head("create_share_link") + R"(,"list_id":)" + quoted(l) + "}"; break;
      case 8:
        c = std::string(R"({"type":")") + (chance(50) ? "limit_share_link" : "stop_sharing") + R"(","list_id":)" +
            quoted(l) + R"(,"link_id":)" + quoted(link_of(l)) + "}";
        break;
      case 9:
        c = std::string(R"({"type":")") + (chance(50) ? "preview_share_link" : "join_share_link") +
            R"(","token":"tok"})";
        break;
      case 10:
        // Only between sessions: a session saves the sync metadata it read
        // at its start, and so brings back a token changed meanwhile.
        if (!sync_requests.empty()) return local_command();
        c = std::string(R"({"type":"set_pending_join_token")") + (chance(70) ? R"(,"token":"tok"})" : "}");
        break;
      case 11:
        c = chance(50) ? R"({"type":"change_member_role","list_id":)" + quoted(l) + R"(,"user_id":)" + quoted(member) +
                             R"(,"role":"viewer"})"
                       : R"({"type":"remove_member","list_id":)" + quoted(l) + R"(,"user_id":)" + quoted(member) + "}";
        break;
      case 12: c = R"({"type":"leave_shared_list","list_id":)" + quoted(l) + "}"; break;
      case 13: c = R"({"type":"dismiss_share_error")" + (chance(50) ? R"(,"list_id":)" + quoted(l) : "") + "}"; break;
      case 14:
        c = chance(50) ? R"({"type":"register_push_device","provider":"apns","environment":"production","token":"d1",)"
                         R"("locale":"en","alerts_allowed":true})"
                       : R"({"type":"unregister_push_device"})";
        break;
      case 15: c = head("import_start") + R"(,"tz":"UTC"})"; break;
      case 16: {
        static const char* const kImport[] = {"import_refresh", "import_confirm", "import_cancel", "import_reopen",
                                              "import_dismiss"};
        c = head(kImport[pick(std::size(kImport))]) + "}";
        break;
      }
      case 17:
        c = head("import_callback") + R"(,"callback_url":)" +
            quoted(service.consent_callback(chance(10)).value_or("brenvox://import/callback?state=s&code=c")) + "}";
        break;
      case 18: c = head("request_email_code") + R"(,"email":"a@example.test"})"; break;
      case 19:
        c = head("start_oauth") + R"(,"provider":"google","redirect_uri":"brenvox://auth/callback"})";
        break;
      case 20:
        c = chance(50) ? head("finish_oauth") + R"(,"callback_url":"brenvox://auth/callback?state=other&code=c"})"
                       : head("cancel_sign_in") + "}";
        break;
      case 21:
        c = chance(50) ? std::string(R"({"type":"load_agents"})")
            : chance(50) ? head("disconnect_agent") + R"(,"id":"ag1"})"
                         : head("disconnect_all_agents") + "}";
        break;
      default: {
        static const char* const kHost[] = {R"({"type":"foreground"})", R"({"type":"background"})",
                                            R"({"type":"push_wake"})"};
        c = kHost[pick(std::size(kHost))];
        break;
      }
    }
    dispatch(c);
    return c;
  }

  // The replies of every view before the next step.
  std::map<std::string, std::string> before;
  void baseline() {
    learn();
    before = replies(reads());
    learn_live();
  }
  static std::optional<json::Value> model_of(const std::map<std::string, std::string>& replies, const std::string& request,
                                             const char* part = "model") {
    const auto it = replies.find(request);
    if (it == replies.end()) return std::nullopt;
    auto v = json::parse_value(it->second);
    const json::Value* r = v ? v->find("reply") : nullptr;
    const json::Value* m = r ? r->find(part) : nullptr;
    if (!m) return std::nullopt;
    return *m;
  }
  // The live tasks, from each list's task order, to pick commands' tasks
  // from; tasks no command made (copies, remote ones) join the views read,
  // each read at once.
  void learn_live() {
    live_tasks.clear();
    for (const std::string& l : all_lists)
      if (auto m = model_of(before, R"({"op":"query","query":{"type":"list_task_order","list_id":)" + quoted(l) + "}}"))
        if (const json::Value* ids = m->find("ids"); ids && ids->is_array())
          for (const json::Value& id : ids->as_array()) live_tasks.push_back(id.as_string());
    for (const std::string& t : live_tasks)
      if (std::find(tasks.begin(), tasks.end(), t) == tasks.end()) tasks.push_back(t);
    for (const Read& r : reads()) {
      if (!before.contains(r.request)) before.emplace(r.request, call(r.request));
      if (!r.probe.empty() && !before.contains(r.probe)) before.emplace(r.probe, call(r.probe));
    }
  }
  std::string some_task() { return !live_tasks.empty() && chance(85) ? any(live_tasks) : any(tasks); }
  // A task on today's plan, or any.
  std::string planned_task() {
    std::vector<std::string> planned;
    if (auto v = model_of(before, R"({"op":"view","key":{"type":"today"}})", "view"))
      for (const json::Value& t : v->find("open")->as_array()) planned.push_back(t.find("id")->as_string());
    return planned.empty() ? some_task() : any(planned);
  }
  // One of the task's labels, or any.
  std::string label_of(const std::string& task) {
    std::vector<std::string> ids;
    if (auto m = model_of(before, R"({"op":"query","query":{"type":"task","id":)" + quoted(task) + "}}"))
      if (const json::Value* t = m->find("task"); t && t->is_object())
        for (const json::Value& id : t->find("label_ids")->as_array()) ids.push_back(id.as_string());
    return ids.empty() ? any(labels) : any(ids);
  }
  static std::string last_or_any(NamedViews& f, const std::vector<std::string>& v) {
    return !v.empty() && f.chance(70) ? v.back() : f.any(v);
  }

  // Every view whose reply differs from `before` is named in the reply of
  // the step; the replies read become `before`.
  void check_named(uint64_t seed, uint64_t step, const std::string& what, const std::string& reply) {
    learn();
    const std::vector<Read> after_reads = reads();
    const std::map<std::string, std::string> after = replies(after_reads);
    const std::set<std::string> named = named_in(reply);
    for (const Read& r : after_reads) {
      const std::string was = reply_before(before, r);
      if (was == after.at(r.request)) continue;
      ASSERT_TRUE(covers(named, r.word))
          << "seed " << seed << ", step " << step << ", after " << what << "\nview " << r.word
          << " changed but is not named; the reply:\n" << reply << "\nread " << r.request << "\nbefore: " << was
          << "\nafter:  " << after.at(r.request);
    }
    before = after;
    learn_live();
  }

  // The service answers one of the requests out, picked at random (a long
  // poll only once the service has something for it); its text, or empty
  // when none is answered.
  std::string answer_service(bool wait_polls = true, std::optional<size_t> which = std::nullopt) {
    if (service_requests.empty()) return {};
    const size_t at = which ? *which : pick(service_requests.size());
    const testing::ServiceRequest out = service_requests[at];
    std::optional<testing::ServiceAnswer> a = service.answer(out, wait_polls);
    if (!a) return {};
    service_requests.erase(service_requests.begin() + ptrdiff_t(at));
    call(a->complete(out.id));
    return "the answer " + std::to_string(a->status) + " " + (a->body.is_null() ? "" : json::to_string(a->body)) +
           " to " + out.method + " " + out.path;
  }

  // What another member or device does at the service meanwhile: the owner
  // of a list the user is in changes the user's role, a member renames
  // themselves. The engine learns it with a later sync or sharing load.
  void change_elsewhere() {
    if (chance(50))
      service.change_role_elsewhere(shared_list, chance(50) ? "viewer" : "editor");
    else
      service.rename(chance(50) ? "u2" : "u3", "renamed " + std::to_string(++remote));
  }

  // The import's next step as the user takes it: a start, the consent page's
  // callback, a look at the job (which moves it on), the confirm, and now
  // and then a cancel or, once it is done, a dismissal.
  std::string import_command() {
    const std::string state = service.import_state();
    std::string c;
    // The import's request out is answered first.
    for (size_t i = 0; i < service_requests.size(); ++i)
      if (service_requests[i].path.starts_with("/v1/imports")) {
        std::swap(service_requests[i], service_requests.back());
        return answer_service(true, service_requests.size() - 1);
      }
    if (chance(3))
      c = head(chance(50) ? "import_cancel" : "import_dismiss") + "}";
    else if (state.empty() || state == "done" || state == "failed" || state == "cancelled")
      c = chance(state == "done" ? 10 : 100) ? head("import_start") + R"(,"tz":"UTC"})" : head("import_refresh") + "}";
    else if (state == "awaiting_consent")
      c = head("import_callback") + R"(,"callback_url":)" + quoted(*service.consent_callback(chance(10))) + "}";
    else if (state == "awaiting_confirm")
      c = head("import_confirm") + "}";
    else
      c = head("import_refresh") + "}";
    dispatch(c);
    return c;
  }

  // A command of the sync service whose requests want pages of their own:
  // a new download of everything, or a list's older tasks.
  std::string sync_command() {
    std::string c = chance(40) ? head("redownload") + "}"
                               : head("load_older") + R"(,"list_id":)" +
                                     quoted(chance(30) ? std::string("inbox") : any(all_lists)) + "}";
    dispatch(c);
    return c;
  }

  // Steps [first, end): a random data command, settings change, sync
  // exchange, answer of the service, recovery or host event each, after
  // which every view whose reply differs is named. A clock move now and
  // then reads everything again.
  void check_steps(uint64_t seed, uint64_t first, uint64_t end) {
    for (uint64_t step = first; step < end; ++step) {
      std::string what, reply;
      const int roll = int(pick(100));
      if (roll < 4) {
        now += chance(30) ? kDay : kDay / 24;
        dispatch(R"({"type":"clock","now":)" + std::to_string(now) + R"(,"tz":"UTC","locale":""})");
        baseline();
        continue;
      } else if (roll < 20 && !sync_requests.empty()) {
        const int changes = chance(25) ? 0 : 1 + int(pick(4));
        answer_sync(changes);
        what = "an exchange of " + std::to_string(changes) + " changes";
        reply = last_call;
      } else if (roll < 32 && !service_requests.empty()) {
        what = answer_service();
        if (what.empty()) continue;
        reply = last_call;
      } else if (roll < 34) {
        change_elsewhere();
        continue;
      } else if (roll < 36) {
        what = sync_command();
        reply = last_reply;
      } else if (roll < 44) {
        what = import_command();
        reply = last_call;
      } else if (roll < 47) {
        what = recover();
        if (what.empty()) what = resolve_conflict();
        if (what.empty()) continue;
        reply = last_reply;
      } else if (roll < 50) {
        what = head("sync_now") + "}";
        dispatch(what);
        reply = last_reply;
      } else if (roll < 52) {
        what = chance(50) ? R"({"type":"wake"})" : R"({"type":"permission_changed","notifications":true})";
        dispatch(what);
        reply = last_reply;
      } else if (roll < 62) {
        what = local_command();
        reply = last_reply;
      } else {
        what = data_command();
        reply = last_reply;
      }
      ASSERT_NO_FATAL_FAILURE(check_named(seed, step, what, reply));
    }
  }

  std::string account_state() {
    auto v = json::parse_value(call(R"({"op":"account"})"));
    return v->find("reply")->find("account")->find("state")->as_string();
  }

  // The session ends (a sign-out, forced when work is unsent, or the
  // account's deletion) and another starts with an e-mail code, the choice
  // after it and the first sync; every command and every answer they lead
  // to is a step. Steps from `step` on.
  void end_and_start_session(uint64_t seed, uint64_t& step) {
    auto command = [&](const std::string& c) {
      dispatch(c);
      return check_named(seed, step++, c, last_reply);
    };
    // Every request out answered, each a step, until the engine rests.
    auto answer_all = [&] {
      for (int i = 0; i < 60; ++i) {
        std::string what;
        if (!sync_requests.empty()) {
          answer_sync(chance(50) ? 0 : 1);
          what = "an exchange";
        } else {
          std::erase_if(service_requests, [](const testing::ServiceRequest& r) { return r.path.starts_with("/v2/poke"); });
          if (service_requests.empty()) return;
          what = answer_service(false);
        }
        ASSERT_NO_FATAL_FAILURE(check_named(seed, step++, what, last_call));
      }
    };
    if (chance(50)) {
      ASSERT_NO_FATAL_FAILURE(command(head("sign_out") + (chance(50) ? R"(,"force":true})" : "}")));
      if (account_state() != "anonymous") {
        ASSERT_NO_FATAL_FAILURE(command(head("sign_out") + R"(,"force":true})"));
      }
    } else {
      ASSERT_NO_FATAL_FAILURE(command(head("delete_account") + "}"));
    }
    ASSERT_NO_FATAL_FAILURE(answer_all());
    ASSERT_EQ(account_state(), "anonymous") << "seed " << seed;
    ASSERT_NO_FATAL_FAILURE(command(head("request_email_code") + R"(,"email":"a@example.test"})"));
    ASSERT_NO_FATAL_FAILURE(answer_all());
    ASSERT_NO_FATAL_FAILURE(command(head("verify_email_code") + R"(,"code":"123456"})"));
    ASSERT_NO_FATAL_FAILURE(answer_all());
    if (account_state() == "confirm") {
      ASSERT_NO_FATAL_FAILURE(command(head("finish_sign_in") + R"(,"choice":"upload","name_suffix":"here"})"));
      ASSERT_NO_FATAL_FAILURE(answer_all());
    }
    ASSERT_EQ(account_state(), "synced") << "seed " << seed;
  }

  // A note conflict's resolution, when the sync screen shows one.
  std::string resolve_conflict() {
    auto sync = json::parse_value(call(R"({"op":"query","query":{"type":"sync"}})"));
    const json::Value* conflicts = sync ? sync->find("reply")->find("model")->find("conflicts") : nullptr;
    if (!conflicts || !conflicts->is_array() || conflicts->as_array().empty()) return {};
    const std::string id = conflicts->as_array()[pick(conflicts->as_array().size())].find("id")->as_string();
    std::string c = head("resolve_note_conflict") + R"(,"conflict_id":)" + quoted(id) + R"(,"restore":)" +
                    (chance(50) ? "true" : "false") + "}";
    dispatch(c);
    return c;
  }
};

TEST_F(NamedViews, EveryViewAReplyChangesIsNamed) {
  uint64_t seed = 0;
  ASSERT_NO_FATAL_FAILURE(start_run(seed));
  const uint64_t steps_to_run = env_number("BX_KEPT_SNAPSHOT_STEPS", 300);
  // Without an account first: the offer to sign in and sync comes with the
  // tasks added.
  baseline();
  ASSERT_NO_FATAL_FAILURE(check_steps(seed, 0, steps_to_run / 3));
  ASSERT_NO_FATAL_FAILURE(go_synced());
  sign_in();
  settle();
  refuse = true;
  baseline();
  ASSERT_NO_FATAL_FAILURE(check_steps(seed, steps_to_run / 3, steps_to_run));
  // Last, the session ends and another starts, and a few steps follow in it.
  uint64_t step = steps_to_run;
  ASSERT_NO_FATAL_FAILURE(end_and_start_session(seed, step));
  ASSERT_NO_FATAL_FAILURE(check_steps(seed, step, step + steps_to_run / 10));
}

// The wakes' task watch, followed through the same random commands (due
// days moved from each change's before-image to its after-image), plans
// what a fresh reading plans, and the widget and the badge planned from the
// kept plan are what a whole reading gives, the badge's setting changed
// now and then.
TEST_F(KeptSnapshot, TheTaskWatchFollowsEveryCommand) {
  const uint64_t seed = env_number("BX_KEPT_SNAPSHOT_SEED", std::random_device{}());
  std::cout << "BX_KEPT_SNAPSHOT_SEED=" << seed << "\n";
  rng.seed(seed);
  std::string last;
  for (int step = 0; step < 300; ++step) {
    {
      auto guard = engine->store->lock();
      wakes::TaskWatch fresh;
      ASSERT_TRUE(fresh.refresh(guard.conn(), true));
      ASSERT_TRUE(engine->wake.tasks.refresh(guard.conn(), true));
      for (const char* day : {"2024-10-04", "2024-10-31"})
        ASSERT_EQ(engine->wake.tasks.due_by(day), fresh.due_by(day))
            << "seed " << seed << ", step " << step << ", after command " << last;
      ASSERT_EQ(engine->wake.tasks.upcoming(now, 60), fresh.upcoming(now, 60)) << "seed " << seed << ", step " << step;
    }
    ASSERT_NO_FATAL_FAILURE(expect_widget_and_badge_of_a_whole_reading(
        "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ", after " + last));
    if (chance(5)) {
      static const char* const kModes[] = {"off", "today", "overdue_today"};
      last = head("set_device_setting") + R"(,"key":"badge","value":")" + kModes[pick(3)] + "\"}";
      dispatch(last);
    } else {
      last = random_command();
    }
  }
}

// NamedViews' commands and pages, the pages also moving the tasks' own
// reminders (set, cleared, switched off) and due days.
struct WatchThroughSync : NamedViews {
  json::Value remote_change() override {
    if (!chance(30)) return NamedViews::remote_change();
    ++remote;
    json::Object fields{{"reminder_at", chance(80) ? json::Value(iso_in_hours(int(pick(72)) - 24)) : json::Value()}};
    if (chance(60)) fields.push_back({"reminder_on", json::Value(chance(70))});
    if (chance(30)) fields.push_back({"due_date", json::Value("2024-10-0" + std::to_string(1 + pick(9)))});
    return upsert("task", some_task(), std::move(fields));
  }
};

// The task watch through the sync sessions' commits as well: random data
// commands, host events, recoveries, commits not told of and exchanges
// whose pages move own and personal reminders (the shared lists') and due
// days, the badge counting the due tasks. After each step the watch plans
// what a fresh reading plans, the widget and the badge are what a whole
// reading gives, and an exchange whose commits were all told reads no task
// for it.
TEST_F(WatchThroughSync, TheTaskWatchFollowsEverySyncCommit) {
  uint64_t seed = 0;
  ASSERT_NO_FATAL_FAILURE(start_run(seed));
  const uint64_t steps_to_run = env_number("BX_KEPT_SNAPSHOT_STEPS", 300);
  store::Connection* conn = &engine->store->lock().conn();
  auto revision = [&] { return store::read_store_header(*conn).value()->write_rev; };
  // How far the told commits moved the store's revision (the sessions take
  // the watch as they start).
  int64_t told_moved = 0, told_from = 0;
  const store::CommitWatch told = engine->sync.commit_watch;
  engine->sync.commit_watch.before = [&, told](store::Connection& c) {
    told.before(c);
    told_from = revision();
  };
  engine->sync.commit_watch.after = [&, told](store::Connection& c, std::span<const store::RowChange> rows) {
    told.after(c, rows);
    told_moved += revision() - told_from;
  };

  ASSERT_NO_FATAL_FAILURE(go_synced());
  sign_in();
  settle();
  refuse = true;
  dispatch(head("set_device_setting") + R"(,"key":"badge","value":"overdue_today"})");

  size_t exchanges = 0, followed = 0;
  for (uint64_t step = 0; step < steps_to_run; ++step) {
    const int64_t rev = revision(), moved = told_moved;
    std::string what;
    bool exchange = false;
    size_t watch_reads = 0;
    {
      store::testing::StatementTrace trace(*conn);
      const int roll = int(pick(100));
      if (roll < 4) {
        now += chance(30) ? kDay : kDay / 24;
        what = R"({"type":"clock","now":)" + std::to_string(now) + R"(,"tz":"UTC","locale":""})";
        dispatch(what);
      } else if (roll < 30 && !sync_requests.empty()) {
        const int changes = chance(20) ? 0 : 1 + int(pick(6));
        answer_sync(changes);
        what = "an exchange of " + std::to_string(changes) + " changes";
        exchange = true;
      } else if (roll < 34) {
        what = recover();
        if (what.empty()) what = resolve_conflict();
      } else if (roll < 40) {
        what = head("sync_now") + "}";
        dispatch(what);
      } else if (roll < 42) {
        what = chance(50) ? R"({"type":"wake"})" : R"({"type":"permission_changed","notifications":true})";
        dispatch(what);
      } else if (roll < 45) {
        what = outside_commit();
      } else if (roll < 50) {
        what = local_command();
      } else {
        what = data_command();
      }
      ASSERT_TRUE(engine->wake.tasks.refresh(*conn, true));
      for (const std::string& t : trace.texts)
        if (t.find("reminder_at IS NOT NULL") != std::string::npos || t.find("due_date IS NOT NULL") != std::string::npos)
          ++watch_reads;
    }
    wakes::TaskWatch fresh;
    ASSERT_TRUE(fresh.refresh(*conn, true));
    for (const char* day : {"2024-10-04", "2024-10-31"})
      ASSERT_EQ(engine->wake.tasks.due_by(day), fresh.due_by(day)) << "seed " << seed << ", step " << step << ", after " << what;
    ASSERT_EQ(engine->wake.tasks.upcoming(now, 60), fresh.upcoming(now, 60))
        << "seed " << seed << ", step " << step << ", after " << what;
    ASSERT_NO_FATAL_FAILURE(expect_widget_and_badge_of_a_whole_reading(
        "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ", after " + what));
    if (!exchange) continue;
    ++exchanges;
    if (revision() - rev != told_moved - moved) continue;  // a commit not told of: read again
    ++followed;
    EXPECT_EQ(watch_reads, 0u) << "seed " << seed << ", step " << step << ", after " << what;
  }
  std::cout << followed << " of " << exchanges << " exchanges followed\n";
  EXPECT_GT(followed, exchanges / 2) << "seed " << seed;
}

}  // namespace
}  // namespace bx::engine
