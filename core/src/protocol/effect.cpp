/*
 * Writes one effect as a JSON object: write_effect opens it, puts "type" first, lets the Members
 * visitor add the keys of the alternative held, then closes it. The type comes from a name table
 * read by the variant's index, so that table and the variant must stay in the same order. The
 * visitor's overloads add members only and leave the outer object's braces to write_effect.
 * Reminders, the notification kind and the widget's today view are nested inside that object.
 */
#include "protocol/effect.h"

#include "json/read.h"

namespace bx {

namespace {

// Positions follow the alternatives of Effect: index 0 is "http", index 12 is "wake_at". The check
// below compares just the sizes, so two swapped names would still build and send effects under
// each other's type.
constexpr std::string_view kNames[] = {
    "http",          "cancel_http",         "save_secrets",       "clear_secrets",
    "open_browser",  "open_survey",         "open_url",           "reconcile_reminders",
    "show_notification", "update_badge",    "reload_web_session", "session_established",
    "wake_at",       "wipe_local",          "write_widget_snapshot", "upload_blob",
    "retire_legacy_files", "upload_file",   "download_file",      "open_file",
};
static_assert(std::size(kNames) == std::variant_size_v<Effect>);

void opt_str_left_out(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.string_member(key, *v);
}

// std::visit needs a callable overload for each alternative, so a new effect without one here does
// not compile. The writer is held by reference and must outlive the visit.
struct Members {
  json::Writer& w;

  void operator()(const effect::Http& e) {
    w.string_member("id", e.id);
    w.string_member("method", e.method);
    w.string_member("path", e.path);
    w.string_or_null_member("body", e.body);
    write_auth(w, e.auth);
    w.key("timeout_ms");
    // timeout_ms is null when unset, while an unset wait_ms and empty headers drop their keys, so
    // a reader must accept both forms of absence.
    if (e.timeout_ms) w.u64(*e.timeout_ms); else w.null();
    if (e.wait_ms) {
      w.key("wait_ms");
      w.u64(*e.wait_ms);
    }
    if (!e.headers.empty()) write_string_pairs(w, "headers", e.headers);
  }
  void operator()(const effect::CancelHttp& e) { w.string_member("id", e.id); }
  void operator()(const effect::SaveSecrets& e) {
    w.string_member("refresh", e.refresh);
    w.string_member("access", e.access);
  }
  // There is no data beyond the type, so the object is just {"type":"clear_secrets"}, yet the
  // visit still requires the overload.
  void operator()(const effect::ClearSecrets&) {}
  void operator()(const effect::OpenBrowser& e) { w.string_member("path", e.path); }
  void operator()(const effect::OpenSurvey& e) { w.string_member("path", e.path); }
  void operator()(const effect::OpenUrl& e) {
    w.string_member("url", e.url);
    w.string_member("request_id", e.request_id);
  }
  void operator()(const effect::ReconcileReminders& e) {
    w.key("reminders");
    w.begin_array();
    for (const Reminder& r : e.reminders) {
      w.begin_object();
      w.string_member("task_id", r.task_id);
      w.string_member("at", r.at);
      w.string_member("title", r.title);
      w.end_object();
    }
    w.end_array();
  }
  void operator()(const effect::ShowNotification& e) {
    // The type inside kind is separate from the effect's own "type", which is "show_notification"
    // one level up.
    w.key("kind");
    w.begin_object();
    w.string_member("type", "due_summary");
    w.string_member("day", e.kind.day);
    w.key("due_today");
    w.u64(e.kind.due_today);
    w.key("overdue");
    w.u64(e.kind.overdue);
    w.key("total");
    w.u64(e.kind.total);
    write_string_list(w, "titles", e.kind.titles);
    w.end_object();
  }
  void operator()(const effect::UpdateBadge& e) {
    w.key("count");
    w.u64(e.count);
  }
  void operator()(const effect::ReloadWebSession&) {}
  void operator()(const effect::SessionEstablished& e) {
    w.key("epoch");
    w.u64(e.epoch);
  }
  void operator()(const effect::WakeAt& e) {
    w.key("at");
    w.i64(e.at);
  }
  void operator()(const effect::WipeLocal&) {}
  void operator()(const effect::WriteWidgetSnapshot& e) {
    w.key("today");
    w.begin_object();
    write_today_view_members(w, e.today);
    w.end_object();
  }
  void operator()(const effect::UploadBlob& e) {
    w.string_member("id", e.id);
    w.string_member("path", e.path);
  }
  void operator()(const effect::RetireLegacyFiles& e) {
    write_string_pairs(w, "writes", e.writes);
    write_string_pairs(w, "renames", e.renames);
  }
  void operator()(const effect::UploadFile& e) {
    w.string_member("attachment_id", e.attachment_id);
    w.string_member("path", e.path);
    w.string_member("sha256", e.sha256);
    w.key("size");
    w.u64(e.size);
    w.string_member("mime", e.mime);
    write_auth(w, e.auth);
    opt_str_left_out(w, "list_id", e.list_id);
    opt_str_left_out(w, "access_epoch", e.access_epoch);
    opt_str_left_out(w, "url_path", e.url_path);
  }
  void operator()(const effect::DownloadFile& e) {
    w.string_member("attachment_id", e.attachment_id);
    w.string_member("sha256", e.sha256);
    w.string_member("dest_path", e.dest_path);
    w.key("size");
    w.u64(e.size);
    write_auth(w, e.auth);
    opt_str_left_out(w, "list_id", e.list_id);
    opt_str_left_out(w, "access_epoch", e.access_epoch);
    opt_str_left_out(w, "url_path", e.url_path);
  }
  void operator()(const effect::OpenFile& e) {
    w.string_member("attachment_id", e.attachment_id);
    w.string_member("path", e.path);
    w.string_member("name", e.name);
    w.string_member("mime", e.mime);
  }
};

}  // namespace

// Adds members without braces, so the caller decides which object holds them; the widget snapshot
// puts them under "today".
void write_today_view_members(json::Writer& w, const TodayView& t) {
  w.string_member("day", t.day);
  w.key("open");
  json::write(w, t.open);
  w.key("completed");
  json::write(w, t.completed);
}

// The effect must hold a value: a variant left valueless by an exception reports variant_npos, far
// beyond the table.
std::string_view effect_name(const Effect& e) { return kNames[e.index()]; }

void write_effect(json::Writer& w, const Effect& e) {
  w.begin_object();
  w.string_member("type", effect_name(e));
  std::visit(Members{w}, e);
  w.end_object();
}

}  // namespace bx
