#include "read/task_rows.h"

#include <algorithm>
#include <unordered_map>

#include "days/civil.h"
#include "days/day.h"
#include "days/day_arith.h"
#include "hlc/iso_time.h"
#include "json/scanner.h"
#include "json/text.h"
#include "read/columns.h"
#include "read/membership.h"
#include "read/orderings.h"
#include "read/text.h"
#include "store/rows.h"

namespace bx::read {

namespace {

using store::ColumnType;
using store::ResultRow;

// One task as read, before its joins.
struct TaskIn {
  TaskRow row;
  std::optional<std::string> position;
  std::optional<bool> is_starred;
  std::optional<bool> reminder_on;
  std::optional<std::string> reminder_at;
  std::optional<std::string> due_date;
  std::optional<std::string> completed_at;
  std::optional<std::string> recurrence_rrule;
  std::optional<std::string> source_agent;
  std::optional<std::string> source_project;
  std::optional<std::string> assignee_user_id;
  std::optional<std::string> ask_state;
  json::Value ask_options;
  std::optional<std::string> ask_answer;
  std::optional<std::string> ask_answered_at;
  std::optional<std::string> ask_expires_at;
  json::Value created_at;
  std::optional<std::string> extra;
};

constexpr std::string_view kTasksSql =
    "SELECT id, list_id, title, note, is_starred, is_done, completed_at, due_date, reminder_at, reminder_on, "
    "recurrence_rrule, position, source_agent, source_project, assignee_user_id, ask_state, ask_options, "
    "ask_answer, ask_answered_at, ask_expires_at, created_at, extra "
    "FROM tasks WHERE deleted_at IS NULL ORDER BY rowid";
constexpr std::string_view kStepsSql =
    "SELECT id, task_id, title, is_done, position FROM steps WHERE deleted_at IS NULL ORDER BY rowid";
constexpr std::string_view kLinksSql =
    "SELECT id, task_id, url, title, position FROM links WHERE deleted_at IS NULL ORDER BY rowid";
constexpr std::string_view kTaskLabelsSql =
    "SELECT task_id, label_id FROM task_labels WHERE deleted_at IS NULL ORDER BY rowid";
constexpr std::string_view kTodaySql =
    "SELECT task_id, local_date, position FROM today_entries WHERE deleted_at IS NULL ORDER BY rowid";

TaskIn read_task(const ResultRow& r) {
  TaskIn t;
  t.row.id = id_column(r, 0);
  t.row.list_id = text_column(r, 1).value_or(std::string());
  t.row.title = text_column(r, 2).value_or(std::string());
  t.row.note = text_column(r, 3).value_or(std::string());
  t.is_starred = bool_column(r, 4);
  t.row.is_done = bool_column(r, 5).value_or(false);
  t.completed_at = text_column(r, 6);
  t.due_date = text_column(r, 7);
  t.reminder_at = text_column(r, 8);
  t.reminder_on = bool_column(r, 9);
  t.recurrence_rrule = text_column(r, 10);
  t.position = text_column(r, 11);
  t.source_agent = text_column(r, 12);
  t.source_project = text_column(r, 13);
  t.assignee_user_id = text_column(r, 14);
  t.ask_state = text_column(r, 15);
  t.ask_options = column(r, 16, ColumnType::Json);
  t.ask_answer = text_column(r, 17);
  t.ask_answered_at = text_column(r, 18);
  t.ask_expires_at = text_column(r, 19);
  t.created_at = column(r, 20, ColumnType::Integer);
  if (r.column_type(21) == store::SqlValue::Type::Text) t.extra = json::utf8_lossy(r.column_bytes(21));
  return t;
}

// The first ten characters when they form a valid day.
std::optional<std::string> day_prefix(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view d = prefix_chars(*text, 10);
  if (!days::is_valid_day(d)) return std::nullopt;
  return std::string(d);
}

std::string local_day_of(int64_t instant, int32_t offset_min) {
  return days::format_day(days::local_day_number(instant, offset_min));
}

bool has_rule_shape(const std::string& rule) {
  return rule.size() <= 1000 && (rule.starts_with("FREQ=") || rule.find(";FREQ=") != std::string::npos ||
                                 rule.find(":FREQ=") != std::string::npos);
}

// The text when it is not blank: its first n characters, untrimmed.
std::optional<std::string> named(const std::optional<std::string>& text, size_t n) {
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(prefix_chars(*text, n));
}

std::optional<std::string> extra_start_date(const std::optional<std::string>& extra) {
  // Most tasks have none; the text is parsed only when it can hold one.
  if (!extra || extra->find("start_date") == std::string::npos) return std::nullopt;
  auto v = json::parse_value(*extra);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* d = v->find("start_date");
  if (!d || !d->is_string()) return std::nullopt;
  return d->as_string();
}

std::optional<TaskQuestion> read_question(TaskIn& t) {
  static constexpr std::pair<std::string_view, QuestionState> kStates[] = {
      {"open", QuestionState::Open},
      {"answered", QuestionState::Answered},
      {"cancelled", QuestionState::Cancelled},
      {"expired", QuestionState::Expired},
  };
  if (!t.ask_state) return std::nullopt;
  const auto it = std::find_if(std::begin(kStates), std::end(kStates),
                               [&](const auto& s) { return s.first == *t.ask_state; });
  if (it == std::end(kStates)) return std::nullopt;
  TaskQuestion q;
  q.stored = it->second;
  if (t.ask_expires_at) q.expires_at = hlc::parse_iso_time_ms(*t.ask_expires_at);
  if (t.ask_options.is_array())
    for (json::Value& o : t.ask_options.as_array())
      if (o.is_string()) q.options.push_back(std::move(o.as_string()));
  if (t.ask_answer && !t.ask_answer->empty()) q.answer = std::move(t.ask_answer);
  if (t.ask_answered_at) q.answered_at = hlc::parse_iso_time_ms(*t.ask_answered_at);
  return q;
}

// A child row: its task and its place among the task's children.
template <class Item>
struct Child {
  std::string task_id;
  std::optional<std::string> position;
  Item item;
};

struct Joiner {
  std::unordered_map<std::string_view, uint32_t> at;  // task id -> row

  TaskRow* find(std::vector<TaskIn>& tasks, std::string_view task_id) const {
    const auto it = at.find(task_id);
    return it == at.end() ? nullptr : &tasks[it->second].row;
  }
};

template <class Item>
store::StoreResult<std::vector<Child<Item>>> load_children(store::Connection& c, std::string_view sql,
                                                           Child<Item> (*read)(const ResultRow&)) {
  std::vector<Child<Item>> out;
  auto st = for_each_row(c, sql, {}, [&](const ResultRow& r) { out.push_back(read(r)); });
  if (!st) return err(std::move(st).error());
  // Sorting all children by position sorts each task's children by it.
  sort_rows_by_position(out);
  return out;
}

Child<StepItem> read_step(const ResultRow& r) {
  return {text_column(r, 1).value_or(std::string()), text_column(r, 4),
          StepItem{id_column(r, 0), text_column(r, 2).value_or(std::string()), bool_column(r, 3).value_or(false)}};
}

Child<LinkItem> read_link(const ResultRow& r) {
  return {text_column(r, 1).value_or(std::string()), text_column(r, 4),
          LinkItem{id_column(r, 0), text_column(r, 2).value_or(std::string()),
                   text_column(r, 3).value_or(std::string()), {}}};
}

}  // namespace

bool is_web_url(std::string_view text) {
  if (text.size() > 2000) return false;
  char head[8] = {};
  for (size_t i = 0; i < sizeof head && i < text.size(); ++i) {
    const char ch = text[i];
    head[i] = ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
  }
  const std::string_view lower(head, std::min(sizeof head, text.size()));
  const bool http = lower.starts_with("http://") && text.size() >= 8;
  const bool https = lower.starts_with("https://") && text.size() >= 9;
  return (http || https) && !has_white_space(text);
}

std::string link_host(std::string_view url) {
  std::string s(url);
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  std::string_view rest = s;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return {};
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find(':'));
  if (has_white_space(rest)) return {};
  return std::string(rest);
}

store::StoreResult<std::vector<TaskRow>> build_task_rows(store::Connection& c, const QueryContext& ctx,
                                                         std::span<const SnapList> lists,
                                                         std::span<const SnapLabel> labels, WeekStart week_start,
                                                         const PersonalOverlays& overlays) {
  // 1. The tasks, in position order.
  std::vector<TaskIn> tasks;
  auto st = for_each_row(c, kTasksSql, {}, [&](const ResultRow& r) { tasks.push_back(read_task(r)); });
  if (!st) return err(std::move(st).error());
  sort_rows_by_position(tasks);
  Joiner join;
  join.at.reserve(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) join.at.emplace(tasks[i].row.id, uint32_t(i));

  // 2. Steps, links and attachments, each task's in position order.
  auto steps = load_children<StepItem>(c, kStepsSql, read_step);
  if (!steps) return err(std::move(steps).error());
  for (auto& s : *steps)
    if (TaskRow* t = join.find(tasks, s.task_id)) t->steps.push_back(std::move(s.item));
  auto links = load_children<LinkItem>(c, kLinksSql, read_link);
  if (!links) return err(std::move(links).error());
  for (auto& l : *links) {
    if (!is_web_url(l.item.url)) continue;
    if (TaskRow* t = join.find(tasks, l.task_id)) {
      l.item.host = link_host(l.item.url);
      t->links.push_back(std::move(l.item));
    }
  }
  auto attachments = store::load_rows(c, store::EntityKind::Attachment, "WHERE deleted_at IS NULL");
  if (!attachments) return err(std::move(attachments).error());
  stable_sort_by(*attachments, [](const store::Row& a, const store::Row& b) {
    return present_first_less(store::json_str(a, "position"), store::json_str(b, "position"));
  });
  for (const store::Row& a : *attachments) {
    const store::AttachmentRecord rec = store::read_attachment(a);
    if (TaskRow* t = join.find(tasks, rec.task_id))
      t->attachments.push_back({rec.id, rec.name, rec.content_type, rec.size, rec.state});
  }

  // 3-4. Labels by name, the first row of a name winning.
  std::unordered_map<std::string_view, std::string_view> label_names;
  for (const SnapLabel& l : labels) label_names.emplace(l.id, l.name);
  st = for_each_row(c, kTaskLabelsSql, {}, [&](const ResultRow& r) {
    const std::string label_id = text_column(r, 1).value_or(std::string());
    const auto name = label_names.find(label_id);
    if (name == label_names.end()) return;
    TaskRow* t = join.find(tasks, text_column(r, 0).value_or(std::string()));
    if (!t || std::find(t->label_names.begin(), t->label_names.end(), name->second) != t->label_names.end()) return;
    t->label_names.emplace_back(name->second);
    t->label_ids.push_back(label_id);
  });
  if (!st) return err(std::move(st).error());

  // 5. The Today plan: today's entry with the smallest position, and the
  // latest earlier day.
  struct Entry {
    std::string task_id;
    std::string date;
    std::optional<std::string> position;
  };
  std::vector<Entry> entries;
  st = for_each_row(c, kTodaySql, {}, [&](const ResultRow& r) {
    entries.push_back({text_column(r, 0).value_or(std::string()), text_column(r, 1).value_or(std::string()),
                       text_column(r, 2)});
  });
  if (!st) return err(std::move(st).error());
  sort_rows_by_position(entries);
  for (Entry& e : entries) {
    TaskRow* t = join.find(tasks, e.task_id);
    if (!t) continue;
    if (e.date == ctx.today) {
      if (t->in_today) continue;
      t->in_today = true;
      t->today_position = std::move(e.position);
    } else if (e.date < ctx.today && (!t->last_today_day || *t->last_today_day < e.date)) {
      t->last_today_day = std::move(e.date);
    }
  }

  // 6-7. The rows.
  std::unordered_map<std::string_view, std::string_view> list_titles;
  for (const SnapList& l : lists) list_titles.emplace(l.id, l.title);
  const bool today_valid = days::is_valid_day(ctx.today);
  std::vector<TaskRow> out;
  out.reserve(tasks.size());
  for (TaskIn& t : tasks) {
    TaskRow& r = t.row;
    if (const auto it = list_titles.find(r.list_id); it != list_titles.end()) r.list_title = it->second;

    std::optional<bool> starred = t.is_starred, reminder_on = t.reminder_on;
    const std::optional<std::string>* reminder_at = &t.reminder_at;
    if (list_has_overlay(overlays, r.list_id)) {
      const auto p = overlays.tasks.find(r.id);
      starred = p == overlays.tasks.end() ? std::nullopt : p->second.is_starred;
      reminder_on = p == overlays.tasks.end() ? std::optional<bool>(false) : p->second.reminder_on;
      static const std::optional<std::string> kNone;
      reminder_at = p == overlays.tasks.end() ? &kNone : &p->second.reminder_at;
    }
    r.is_starred = starred.value_or(false);
    if (reminder_on.value_or(true) && *reminder_at) r.reminder_at = hlc::parse_iso_time_ms(**reminder_at);
    if (r.reminder_at) r.reminder_day = local_day_of(*r.reminder_at, ctx.utc_offset_min);

    r.due_date = day_prefix(t.due_date);
    r.start_date = day_prefix(extra_start_date(t.extra));
    r.planned_day = r.due_date ? r.due_date : r.reminder_day;
    if (r.planned_day) r.due_bucket = due_bucket(*r.planned_day, ctx.today, week_start);
    r.overdue = r.due_date && !r.is_done && today_valid && days::days_between(ctx.today, *r.due_date) < 0;
    if (t.recurrence_rrule && has_rule_shape(*t.recurrence_rrule)) r.recurrence_rrule = std::move(t.recurrence_rrule);

    r.created_at = number_as_i64(t.created_at);
    if (t.completed_at) r.completed_at = hlc::parse_iso_time_ms(*t.completed_at);
    r.activity_time = r.completed_at ? *r.completed_at : r.created_at.value_or(0);
    if (r.completed_at) r.completed_day = local_day_of(*r.completed_at, ctx.utc_offset_min);
    if (r.created_at) r.created_day = local_day_of(*r.created_at, ctx.utc_offset_min);
    if (r.activity_time >= 1) r.activity_day = local_day_of(r.activity_time, ctx.utc_offset_min);

    r.source_agent = named(t.source_agent, 40);
    r.source_project = named(t.source_project, 60);
    if (t.assignee_user_id && !t.assignee_user_id->empty()) {
      r.assignee_user_id = std::move(t.assignee_user_id);
      if (const std::string* name = member_display_name(overlays, r.list_id, *r.assignee_user_id))
        r.assignee_name = *name;
    }
    r.question = read_question(t);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace bx::read
