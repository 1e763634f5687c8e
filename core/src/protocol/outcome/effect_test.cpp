/*
 * Pins the exact JSON text of effects and outcomes, so member order, escaping and the choice
 * between null and absence are all part of the check. The first test runs a table of effects
 * through the text writer and compares each result with a literal. The second compares an
 * outcome's text with the text of its dynamic value, which takes it through the parser as well. A
 * changed wire form has to be changed in these literals too.
 */
#include "protocol/outcome/effect.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "protocol/outcome/outcome.h"

namespace bx {
namespace {

// Each call has a writer of its own, so text from one case can't run into the next.
std::string text(const Effect& e) {
  json::Writer w;
  write_effect(w, e);
  return w.take();
}

TEST(Effects, EveryVariantsForm) {
  // The initializers follow TaskItem's member order: false and true are is_done and is_starred, 1
  // and 2 are steps_done and steps_total. The empty due date has to come out as null in the widget
  // snapshot case.
  const TaskItem item{"t1", "l1", "Milk", false, true, std::nullopt, 1, 2, true};
  // Absence takes two forms here. An Http effect without a timeout still writes "timeout_ms":null,
  // but an unset wait or an empty header list leaves no member at all, as net-1 shows against
  // net-2.
  struct Case {
    Effect effect;
    std::string_view want;
  } cases[] = {
      {effect::Http{"net-1", "GET", "/api/x", std::nullopt, Auth::none(), std::nullopt, std::nullopt, {}},
       R"({"type":"http","id":"net-1","method":"GET","path":"/api/x","body":null,"auth":{"type":"none"},"timeout_ms":null})"},
      {effect::Http{"net-2", "POST", "/p", R"({"token":"a"})", Auth::bearer("tk"), 30000, 5, {{"X-A", "1"}}},
       R"({"type":"http","id":"net-2","method":"POST","path":"/p","body":"{\"token\":\"a\"}","auth":{"type":"bearer","token":"tk"},"timeout_ms":30000,"wait_ms":5,"headers":[["X-A","1"]]})"},
      {effect::Http{"net-3", "GET", "/", std::nullopt, Auth::cookie(std::nullopt), std::nullopt, std::nullopt, {}},
       R"({"type":"http","id":"net-3","method":"GET","path":"/","body":null,"auth":{"type":"cookie","csrf":null},"timeout_ms":null})"},
      {effect::CancelHttp{"net-1"}, R"({"type":"cancel_http","id":"net-1"})"},
      {effect::SaveSecrets{"r", "a"}, R"({"type":"save_secrets","refresh":"r","access":"a"})"},
      {effect::ClearSecrets{}, R"({"type":"clear_secrets"})"},
      {effect::OpenBrowser{"/signin"}, R"({"type":"open_browser","path":"/signin"})"},
      {effect::OpenSurvey{"/s"}, R"({"type":"open_survey","path":"/s"})"},
      {effect::OpenUrl{"https://x", "r1"}, R"({"type":"open_url","url":"https://x","request_id":"r1"})"},
      {effect::ReconcileReminders{{{"t1", "2026-12-18T09:00:00.000Z", "Call"}}},
       R"({"type":"reconcile_reminders","reminders":[{"task_id":"t1","at":"2026-12-18T09:00:00.000Z","title":"Call"}]})"},
      {effect::ShowNotification{{"2026-12-18", 2, 1, 3, {}}},
       R"({"type":"show_notification","kind":{"type":"due_summary","day":"2026-12-18","due_today":2,"overdue":1,"total":3,"titles":[]}})"},
      {effect::UpdateBadge{4}, R"({"type":"update_badge","count":4})"},
      {effect::ReloadWebSession{}, R"({"type":"reload_web_session"})"},
      {effect::SessionEstablished{7}, R"({"type":"session_established","epoch":7})"},
      {effect::WakeAt{-5}, R"({"type":"wake_at","at":-5})"},
      {effect::WipeLocal{}, R"({"type":"wipe_local"})"},
      {effect::WriteWidgetSnapshot{TodayViewText::of({"2026-12-18", {item}, {}})},
       R"({"type":"write_widget_snapshot","today":{"day":"2026-12-18","open":[{"id":"t1","list_id":"l1","title":"Milk","is_done":false,"is_starred":true,"due_date":null,"steps_done":1,"steps_total":2,"in_today":true}],"completed":[]}})"},
      {effect::UploadBlob{"b", "/p"}, R"({"type":"upload_blob","id":"b","path":"/p"})"},
      {effect::RetireLegacyFiles{{}, {{"app:/data/todo.json", "app:/data/todo.json.v4.bak"}}},
       R"({"type":"retire_legacy_files","writes":[],"renames":[["app:/data/todo.json","app:/data/todo.json.v4.bak"]]})"},
      {effect::UploadFile{"a1", "/b", "ab", 3, "text/plain", Auth::none(), {}, {}, {}},
       R"({"type":"upload_file","attachment_id":"a1","path":"/b","sha256":"ab","size":3,"mime":"text/plain","auth":{"type":"none"}})"},
      {effect::DownloadFile{"a1", "ab", "/d", 3, Auth::bearer("t"), "L", "4", "/u"},
       R"({"type":"download_file","attachment_id":"a1","sha256":"ab","dest_path":"/d","size":3,"auth":{"type":"bearer","token":"t"},"list_id":"L","access_epoch":"4","url_path":"/u"})"},
      {effect::OpenFile{"a1", "/b", "n.txt", "text/plain"},
       R"({"type":"open_file","attachment_id":"a1","path":"/b","name":"n.txt","mime":"text/plain"})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each form that differs.
  for (auto& c : cases) EXPECT_EQ(text(c.effect), c.want);
}

TEST(Outcome, TextAndValueAgree) {
  Outcome empty;
  json::Writer w;
  write_outcome(w, empty);
  EXPECT_EQ(w.text(), R"({"changed":[],"effects":[],"created":null})");

  // The line feed in the path and the quote in the created id need escaping, so they test that
  // parsing and writing again restores the same text.
  Outcome o;
  o.changed = {ViewKey::of(ViewKind::Today), ViewKey::of(ViewKind::ListSharing, "L")};
  o.effects = {effect::WakeAt{1}, effect::Http{"net-1", "GET", "/x\n", std::nullopt, Auth::cookie("c"), 1, {}, {}}};
  o.created = "t\"1";
  json::Writer t;
  write_outcome(t, o);
  // Comparing texts also checks member order: a value that sorted its members would put "created"
  // before "effects" and fail.
  EXPECT_EQ(json::to_string(outcome_to_value(o)), t.text());
}

}  // namespace
}  // namespace bx
