// Tasks placed thousands of times into one gap of a list keep the order the
// user gave them: every stored key stays valid and distinct, and the list's
// order as shown follows the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/handle.h"
#include "engine/test_support.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "position/position.h"
#include "store/connection.h"

namespace bx::engine {
namespace {

// Drives an engine through JSON requests and keeps a plain vector of task ids beside it as the
// expected order. Each placement is sent through dispatch, which fails the test unless the reply
// is ok, and the same move is then made in the vector. From time to time the vector is compared
// with two views of the list: the keys read from the store and sorted, and the ids that the
// list_task_order query gives. The tests differ only in the index at which they aim.
struct TaskOrder : testing::EngineAtNoon {
  int serial = 0;

  std::string dispatch(const std::string& command) {
    std::string reply = handle_request_json(*engine, R"({"op":"dispatch","command":)" + command + "}");
    EXPECT_TRUE(reply.starts_with(R"({"status":"ok")")) << reply.substr(0, 400);
    return reply;
  }
  // The counter goes up first, so a test's requests are r1, r2 and so on, and no two dispatches of
  // one test share an id.
  std::string request_id() { return "r" + std::to_string(++serial); }
  static std::string created(const std::string& reply) {
    const json::Value v = json::parse_value(reply).value();
    const json::Value* c = v.find("reply")->find("outcome")->find("created");
    return c && c->is_string() ? c->as_string() : "";
  }
  std::string add_list() {
    return created(dispatch(R"({"type":"add_list","request_id":")" + request_id() + R"(","title":"Work"})"));
  }
  std::string add_task(const std::string& list) {
    return created(dispatch(R"({"type":"add_task","request_id":")" + request_id() + R"(","list_id":")" + list +
                            R"(","title":"T"})"));
  }
  void reorder(const std::string& task, const std::string& before) {
    dispatch(R"({"type":"reorder_task","request_id":")" + request_id() + R"(","task_id":")" + task +
             R"(","before_id":")" + before + R"("})");
  }
  // The ids as list_task_order gives them.
  std::vector<std::string> shown(const std::string& list) {
    const json::Value reply = json::parse_value(handle_request_json(
        *engine, R"({"op":"query","query":{"type":"list_task_order","list_id":")" + list + R"("}})")).value();
    std::vector<std::string> ids;
    for (const json::Value& id : reply.find("reply")->find("model")->find("ids")->as_array())
      ids.push_back(id.as_string());
    return ids;
  }
  struct Keyed {
    std::string id, position;
  };
  // The live tasks of the list in the byte order of their keys.
  std::vector<Keyed> stored(const std::string& list) {
    // The store stays locked until this function returns, so the rows are copied out as strings
    // and the guard is gone before expect_order sends its query through the engine.
    auto guard = engine->store->lock();
    std::vector<Keyed> out;
    const store::SqlValue params[] = {store::SqlValue::text(list)};
    auto q = guard.conn().query("SELECT id, position FROM tasks WHERE list_id = ?1 AND deleted_at IS NULL", params);
    while (q && *q->next()) out.push_back({std::string(q->row().column_bytes(0)), std::string(q->row().column_bytes(1))});
    // Sorting here rather than in the SQL compares the raw bytes, whatever collation the column
    // has.
    std::sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) { return a.position < b.position; });
    return out;
  }
  void expect_order(const std::string& list, const std::vector<std::string>& want, const std::string& what) {
    const std::vector<Keyed> keyed = stored(list);
    std::vector<std::string> by_key;
    for (size_t i = 0; i < keyed.size(); ++i) {
      EXPECT_TRUE(position::is_valid_position(keyed[i].position)) << what << ": " << keyed[i].position.size() << " bytes";
      // The rows are already sorted, so a neighbour that is not strictly smaller can only be an
      // equal key.
      if (i > 0) {
        EXPECT_LT(keyed[i - 1].position, keyed[i].position) << what << ": keys repeat";
      }
      by_key.push_back(keyed[i].id);
    }
    // Whole vectors are compared, so a lost or an extra task fails here as well as a misplaced
    // one.
    EXPECT_TRUE(by_key == want) << what << ": the keys' order differs from the asked one";
    EXPECT_TRUE(shown(list) == want) << what << ": list_task_order differs from the asked one";
  }

  // 5,000 placements into one gap: each moves the list's first task there
  // again, so the gap takes them all while the list stays short. Then
  // moves before random tasks land right there.
  void place_into_one_gap(size_t (*at_of)(size_t size), const std::string& what) {
    const std::string list = add_list();
    std::vector<std::string> order;
    for (int i = 0; i < 300; ++i) order.push_back(add_task(list));
    for (int i = 0; i < 5000; ++i) {
      const std::string task = order.front();
      // The task leaves the vector before the index is chosen, so it is never placed before
      // itself. With 300 tasks, at_of sees 299.
      order.erase(order.begin());
      const size_t at = at_of(order.size());
      reorder(task, order[at]);
      // Inserting at the same index puts the task right before its anchor. The next round's erase
      // at the front moves the anchor back to that index, so every round aims at the same task.
      order.insert(order.begin() + std::ptrdiff_t(at), task);
      // Checks run at i = 499, 999 and so on up to 4999, since reading the whole list after each
      // move would be slow.
      if (i % 500 == 499) expect_order(list, order, what + " #" + std::to_string(i));
      if (::testing::Test::HasFailure()) return;
    }
    // A fixed seed gives the same generator sequence in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i) {
      const size_t from = std::uniform_int_distribution<size_t>(0, order.size() - 1)(rng);
      const std::string task = order[from];
      order.erase(order.begin() + std::ptrdiff_t(from));
      const size_t to = std::uniform_int_distribution<size_t>(0, order.size() - 1)(rng);
      reorder(task, order[to]);
      order.insert(order.begin() + std::ptrdiff_t(to), task);
    }
    expect_order(list, order, what + ", then moved");
  }
};

TEST_F(TaskOrder, ThousandsOfPlacementsJustAboveTheLastTask) {
  // Of the 299 tasks left, index 298 is the last, so it stays last while the others pass in front
  // of it.
  place_into_one_gap([](size_t size) { return size - 1; }, "just above the last task");
}

TEST_F(TaskOrder, ThousandsOfPlacementsAtTheListsMiddle) {
  // 299 / 2 is 149, which leaves 149 tasks above the gap and 150 from the anchor down.
  place_into_one_gap([](size_t size) { return size / 2; }, "at the list's middle");
}

}  // namespace
}  // namespace bx::engine
