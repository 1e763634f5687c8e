#include "engine/host_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/handle.h"
#include "engine/test_support.h"
#include "json/scanner.h"
#include "store/schema.h"

namespace bx::engine {
namespace {

using testing::kDay;
using testing::kNoon;  // 2024-10-04 12:00 UTC
constexpr int64_t kMidnight = kNoon + kDay / 2;

struct Wakes : testing::EngineAtNoon {
  std::optional<int64_t> timer;
  json::Value reply(const std::string& command) {
    return json::parse_value(handle_request_json(*engine, R"({"op":"dispatch","command":)" + command + "}")).value();
  }
  // The effects of an ok reply; empty for an error. The last wake_at of
  // any reply sets the host's one timer.
  std::vector<json::Value> effects(const std::string& command) {
    const json::Value r = reply(command);
    if (r.find("status")->as_string() != "ok") return {};
    std::vector<json::Value> list = r.find("reply")->find("outcome")->find("effects")->as_array();
    if (const auto at = wake_at(list)) timer = at;
    return list;
  }
  static const json::Value* find(const std::vector<json::Value>& effects, std::string_view type) {
    for (const json::Value& e : effects)
      if (e.find("type")->as_string() == type) return &e;
    return nullptr;
  }
  static std::optional<int64_t> wake_at(const std::vector<json::Value>& effects) {
    const json::Value* w = find(effects, "wake_at");
    return w ? w->find("at")->get_i64() : std::nullopt;
  }
  void clock(int64_t now) {
    effects(R"({"type":"clock","now":)" + std::to_string(now) + R"(,"tz":"UTC","locale":"en"})");
  }
  void sql(const std::string& text) { ASSERT_TRUE(engine->store->lock().conn().execute({store::SqlText(text), {}})); }
};

TEST_F(Wakes, TransferRetryThatStaysDueWakesTheEngineOnce) {
  // A download waiting for its retry stays waiting while the attachment's
  // own blob is here (its upload is blocked): its time stays due.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bx-wake-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string sha(64, 'a');
  std::ofstream(dir / sha) << "x";
  engine->transfers.blob_dir = dir.string();
  sql("INSERT INTO attachments (id, task_id, sha256, size, state) VALUES ('x', 't', '" + sha + "', 1, 'blocked')");
  sql("UPDATE sync_meta SET account_state = 'reauth_required'");
  engine->net.mode = net::AuthMode::Cookie;
  engine->net.web_session_ready = true;
  const auto retry_at = [&](int64_t at) {
    engine->transfers.downloads["x"] = {attachments::AttachmentTransfer::State::RetryAt, "", at, 1};
  };
  retry_at(kNoon - 1);
  EXPECT_EQ(wake_at(effects(R"({"type":"foreground"})")), kNoon - 1);
  // Over days, the host wakes the engine every six hours, before and after
  // its timer goes off: once the retry's work ran, the timer stays on the
  // next midnight and no other reply moves it.
  for (int64_t now = kNoon; now < kNoon + 3 * kDay; now += kDay / 4) {
    clock(now);
    effects(R"({"type":"wake"})");
    ASSERT_TRUE(timer);
    EXPECT_EQ(*timer, (now / kDay + 1) * kDay) << now;
    EXPECT_EQ(wake_at(effects(R"({"type":"foreground"})")), std::nullopt);
  }
  retry_at(engine->clock.now_ms + 1000);  // moved: counts again
  EXPECT_EQ(wake_at(effects(R"({"type":"foreground"})")), engine->clock.now_ms + 1000);
  std::filesystem::remove_all(dir);
}

TEST_F(Wakes, ASummaryLostToAFailingWakeComesWithTheNext) {
  sql(R"(INSERT INTO device (key, value) VALUES ('due_summary', 'true'))");
  sql(R"(INSERT INTO tasks (id, title, is_done, due_date) VALUES ('t', 'Late', 0, '2024-10-01'))");
  // The wake marks the day sent, then fails planning reminders: another
  // writer's commit has the tasks read again, and a table is gone.
  sql("UPDATE sync_meta SET write_rev = write_rev + 1");
  sql("DROP TABLE task_personal");
  EXPECT_EQ(reply(R"({"type":"wake"})").find("status")->as_string(), "error");
  sql(store::entity_table_ddl(store::EntityKind::TaskPersonal));
  // The next reply asks for a wake at once; the wake shows the summary.
  EXPECT_EQ(wake_at(effects(R"({"type":"foreground"})")), kNoon);
  const std::vector<json::Value> woke = effects(R"({"type":"wake"})");
  const json::Value* shown = find(woke, "show_notification");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(json::to_string(*shown->find("kind")),
            R"({"type":"due_summary","day":"2024-10-04","due_today":0,"overdue":1,"total":1,"titles":["Late"]})");
  EXPECT_EQ(wake_at(woke), kMidnight);
  EXPECT_EQ(find(effects(R"({"type":"wake"})"), "show_notification"), nullptr);
}

}  // namespace
}  // namespace bx::engine
