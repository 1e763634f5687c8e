/*
 * Writes a view as one flat JSON object. write_view opens the object and writes the tag chosen by
 * the variant's index, then std::visit hands the value to the matching Members overload, which
 * adds its members to that same object. No overload may therefore open or close the outer object.
 */
#include "protocol/view.h"

#include "json/read.h"

namespace bx {

namespace {

// Indexed by v.index(), so it must follow the order of the variant's alternatives: index 4 gives
// "settings".
constexpr std::string_view kNames[] = {"today", "lists", "list", "task", "settings", "sync"};

struct Members {
  json::Writer& w;
  // The null pointer just picks the json_def overload for TodayView; the values come from `t`.
  // Only fields are written, as the object is already open.
  void operator()(const view::Today& t) { json::write_fields(w, &t, json_def(static_cast<TodayView*>(nullptr))); }
  void operator()(const view::Lists& l) {
    w.key("lists");
    w.begin_array();
    for (const view::ListEntry& e : l.lists) {
      w.begin_object();
      w.string_member("id", e.id);
      w.string_member("title", e.title);
      w.string_member("kind", e.kind);
      w.key("open_count");
      w.u64(e.open_count);
      w.end_object();
    }
    w.end_array();
  }
  void operator()(const view::List& l) {
    w.string_member("id", l.id);
    w.string_member("title", l.title);
    w.string_member("kind", l.kind);
    w.key("open");
    json::write(w, l.open);
    w.key("completed");
    json::write(w, l.completed);
  }
  void operator()(const view::Task& t) {
    w.key("task");
    json::write(w, t.task);
    w.string_member("note", t.note);
    w.key("steps");
    w.begin_array();
    // A step is a positional array, [id, title, done], so the order of these calls is the format.
    for (const view::Step& s : t.steps) {
      w.begin_array();
      w.string(s.id);
      w.string(s.title);
      w.boolean(s.done);
      w.end_array();
    }
    w.end_array();
  }
  void operator()(const view::Settings& s) {
    w.key("values");
    w.begin_array();
    // Each setting becomes a [key, value] pair in an array, not a member of an object.
    for (const auto& [key, value] : s.values) {
      w.begin_array();
      w.string(key);
      w.boolean(value);
      w.end_array();
    }
    w.end_array();
  }
  void operator()(const view::Sync& s) {
    w.string_member("account_state", s.account_state);
    // Counts go out as decimal strings, unlike open_count above: 3 pending becomes "3".
    w.string_member("pending", std::to_string(s.pending));
    w.string_member("dead", std::to_string(s.dead));
    w.string_or_null_member("error", s.error);
    w.key("last_sync_at");
    if (s.last_sync_at) w.i64(*s.last_sync_at); else w.null();
    w.key("upgrade_required");
    w.boolean(s.upgrade_required);
    write_list_last_synced(w, s.list_last_synced);
  }
};

}  // namespace

// Writes its own key and an object from id to number; std::map iterates in key order, so equal
// maps give equal output.
void write_list_last_synced(json::Writer& w, const std::map<std::string, int64_t>& m) {
  w.key("list_last_synced");
  w.begin_object();
  for (const auto& [id, ms] : m) {
    w.key(id);
    w.i64(ms);
  }
  w.end_object();
}

void write_view(json::Writer& w, const View& v) {
  w.begin_object();
  w.string_member("type", kNames[v.index()]);
  std::visit(Members{w}, v);
  w.end_object();
}

}  // namespace bx
