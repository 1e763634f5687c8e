// The snapshot kept through the engine's own commits and the sync sessions'
// answers every view with the bytes a whole load gives, and so do home,
// Today, the inbox and the lists from the snapshots bounded to them that
// serve them first after an open: random command sequences and sync exchanges,
// compared after each. BX_KEPT_SNAPSHOT_SEED replays a run; BX_KEPT_SNAPSHOT_STEPS
// lengthens it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/handle.h"
#include "engine/test_support.h"
#include "json/scanner.h"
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

  // The sync requests handed to the host and not yet answered: id and body.
  std::vector<std::pair<std::string, json::Value>> sync_requests;

  std::string call(const std::string& request_text) {
    std::string reply = handle_request_json(*engine, request_text);
    auto v = json::parse_value(reply);
    const json::Value* r = v ? v->find("reply") : nullptr;
    const json::Value* o = r ? r->find("outcome") : nullptr;
    const json::Value* effects = o ? o->find("effects") : nullptr;
    if (effects && effects->is_array())
      for (const json::Value& e : effects->as_array())
        if (const json::Value* path = e.find("path"); path && path->as_string() == "/v2/sync")
          sync_requests.emplace_back(e.find("id")->as_string(),
                                     json::parse_value(e.find("body")->as_string()).value());
    return reply;
  }
  // The created id, or empty.
  std::string dispatch(const std::string& command) {
    const std::string reply = call(R"({"op":"dispatch","now":)" + std::to_string(now) + R"(,"command":)" + command + "}");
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
    switch (pick(23)) {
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
};

TEST_F(KeptSnapshot, EveryViewAfterEveryCommandEqualsAWholeLoad) {
  const uint64_t seed = env_number("BX_KEPT_SNAPSHOT_SEED", std::random_device{}());
  const uint64_t steps_to_run = env_number("BX_KEPT_SNAPSHOT_STEPS", 300);
  std::cout << "BX_KEPT_SNAPSHOT_SEED=" << seed << "\n";
  rng.seed(seed);
  for (int i = 0; i < 3; ++i) {
    std::string id = dispatch(head("add_list") + R"(,"title":"L)" + std::to_string(i) + "\"}");
    if (!id.empty()) lists.push_back(id);
  }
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
  json::Value remote_change() {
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
  // Answers the oldest sync request out: its operations applied, `changes`
  // remote changes, the cursor moved. False when none is out.
  bool answer_sync(int changes) {
    if (sync_requests.empty()) return false;
    auto [id, request] = std::move(sync_requests.front());
    sync_requests.erase(sync_requests.begin());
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
    for (int i = 0; i < changes; ++i) page.push_back(remote_change());
    const json::Value body(json::Object{{"results", json::Value(std::move(results))},
                                        {"changes", json::Value(std::move(page))},
                                        {"cursors", json::Value(json::Object{{"u1", json::Value(++cursor)}})},
                                        {"has_more", json::Value(false)}});
    call(R"({"op":"complete","id":")" + id + R"(","answer":["reply",200,)" +
         json::to_string(json::Value(json::to_string(body))) + ",null]}");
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
    switch (pick(3)) {
      case 0: c = head("use_mine") + R"(,"op_id":)" + op + R"(,"confirmed":true})"; break;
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
  const uint64_t seed = env_number("BX_KEPT_SNAPSHOT_SEED", std::random_device{}());
  const uint64_t steps_to_run = env_number("BX_KEPT_SNAPSHOT_STEPS", 300) / 2;
  std::cout << "BX_KEPT_SNAPSHOT_SEED=" << seed << "\n";
  rng.seed(seed);
  for (int i = 0; i < 3; ++i) {
    std::string id = dispatch(head("add_list") + R"(,"title":"L)" + std::to_string(i) + "\"}");
    if (!id.empty()) lists.push_back(id);
  }
  learn_labels();
  for (int i = 0; i < 8; ++i) random_command();
  sign_in();
  settle();
  refuse = true;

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

// The wakes' task watch, followed through the same random commands (due
// days moved from each change's before-image to its after-image), plans
// what a fresh reading plans.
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
    last = random_command();
  }
}

}  // namespace
}  // namespace bx::engine
