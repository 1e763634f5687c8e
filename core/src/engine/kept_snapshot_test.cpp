// The snapshot kept through the engine's own commits answers every view with
// the bytes a whole load gives, and so do Today, the inbox and the lists
// from the snapshots bounded to them that serve them first after an open:
// random command sequences, compared after each command. BX_KEPT_SNAPSHOT_SEED replays a run; BX_KEPT_SNAPSHOT_STEPS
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

  std::string call(const std::string& request_text) { return handle_request_json(*engine, request_text); }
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
                          "settings", "first_run", "export"})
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
    answers({R"({"type":"home"})"});  // a snapshot to keep
    const read::ScreenSnapshot* before = current();
    history.push_back(random_command());
    if (before && current() == before) ++kept_through;
    learn_labels();
    const std::vector<std::string> qs = queries();
    const std::vector<std::string> kept = answers(qs);
    read::SnapshotCache spare;
    std::swap(engine->snapshots, spare);
    const std::vector<std::string> whole = answers(qs);
    std::swap(engine->snapshots, spare);
    for (size_t i = 0; i < qs.size(); ++i)
      ASSERT_EQ(kept[i], whole[i]) << "seed " << seed << ", step " << step << ", query " << qs[i]
                                   << ", after command " << history.back();
    // Today, the inbox and each list as the first views after an open,
    // from snapshots bounded to them, which no later view takes for a
    // whole one.
    std::vector<size_t> first_views;
    for (size_t i = 0; i < qs.size(); ++i)
      if (qs[i] == kTodayQuery || qs[i] == R"({"type":"inbox"})" || qs[i].starts_with(R"({"type":"list")"))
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
