#include "read/task_rows.h"

#include "store/attachment.h"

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
#include "store/link_url.h"
#include "store/live_rows.h"

namespace bx::read {

namespace {

using store::ColumnType;
using store::EntityKind;
using store::LiveProjection;
using store::ResultRow;

using F = store::Field;

// The columns the task rows show of each table: live rows in storage order,
// every row of the table or the rows of one task. Each is read by name.
#define BX_TASK_COLUMNS                                                                                         \
  "id, list_id, title, note, is_starred, is_done, completed_at, due_date, reminder_at, reminder_on, "          \
  "recurrence_rrule, position, source_agent, source_project, assignee_user_id, ask_state, ask_options, "       \
  "ask_answer, ask_answered_at, ask_expires_at, created_at, extra, rowid"
// The columns the sidebar counts read, and no others.
#define BX_COUNTED_COLUMNS "id, list_id, is_starred, is_done, due_date, reminder_at, reminder_on, assignee_user_id"
#define BX_STEP_COLUMNS "id, task_id, title, is_done, position"
#define BX_LINK_COLUMNS "id, task_id, url, title, position"
#define BX_TASK_LABEL_COLUMNS "task_id, label_id"
#define BX_TODAY_COLUMNS "task_id, local_date, position, id"

namespace task_col {
constexpr std::string_view kList = BX_TASK_COLUMNS;
constexpr int id = column_at(kList, F::id), list_id = column_at(kList, F::list_id),
              title = column_at(kList, F::title), note = column_at(kList, F::note),
              is_starred = column_at(kList, F::is_starred), is_done = column_at(kList, F::is_done),
              completed_at = column_at(kList, F::completed_at), due_date = column_at(kList, F::due_date),
              reminder_at = column_at(kList, F::reminder_at), reminder_on = column_at(kList, F::reminder_on),
              recurrence_rrule = column_at(kList, F::recurrence_rrule), position = column_at(kList, F::position),
              source_agent = column_at(kList, F::source_agent), source_project = column_at(kList, F::source_project),
              assignee_user_id = column_at(kList, F::assignee_user_id), ask_state = column_at(kList, F::ask_state),
              ask_options = column_at(kList, F::ask_options), ask_answer = column_at(kList, F::ask_answer),
              ask_answered_at = column_at(kList, F::ask_answered_at),
              ask_expires_at = column_at(kList, F::ask_expires_at), created_at = column_at(kList, F::created_at),
              extra = column_at(kList, "extra"), rowid = column_at(kList, "rowid");
}  // namespace task_col

// Where a row read for the counts holds each field they read, in the task
// rows' projection or in the counts' own.
struct CountedCols {
  int id, list_id, is_starred, is_done, due_date, reminder_at, reminder_on, assignee_user_id;
};
constexpr CountedCols kTaskCounted{task_col::id,          task_col::list_id,     task_col::is_starred,
                                   task_col::is_done,     task_col::due_date,    task_col::reminder_at,
                                   task_col::reminder_on, task_col::assignee_user_id};
namespace counted_col {
constexpr std::string_view kList = BX_COUNTED_COLUMNS;
constexpr CountedCols kCols{column_at(kList, F::id),          column_at(kList, F::list_id),
                            column_at(kList, F::is_starred),  column_at(kList, F::is_done),
                            column_at(kList, F::due_date),    column_at(kList, F::reminder_at),
                            column_at(kList, F::reminder_on), column_at(kList, F::assignee_user_id)};
}  // namespace counted_col

namespace step_col {
constexpr std::string_view kList = BX_STEP_COLUMNS;
constexpr int id = column_at(kList, F::id), task_id = column_at(kList, F::task_id),
              title = column_at(kList, F::title), is_done = column_at(kList, F::is_done),
              position = column_at(kList, F::position);
}  // namespace step_col

namespace link_col {
constexpr std::string_view kList = BX_LINK_COLUMNS;
constexpr int id = column_at(kList, F::id), task_id = column_at(kList, F::task_id), url = column_at(kList, F::url),
              title = column_at(kList, F::title), position = column_at(kList, F::position);
}  // namespace link_col

namespace task_label_col {
constexpr std::string_view kList = BX_TASK_LABEL_COLUMNS;
constexpr int task_id = column_at(kList, F::task_id), label_id = column_at(kList, F::label_id);
}  // namespace task_label_col

namespace today_col {
constexpr std::string_view kList = BX_TODAY_COLUMNS;
constexpr int task_id = column_at(kList, F::task_id), local_date = column_at(kList, F::local_date),
              position = column_at(kList, F::position), id = column_at(kList, F::id);
}  // namespace today_col

struct Projections {
  static constexpr auto kStorage = LiveProjection::Order::Storage;
  static constexpr auto kTaskId = store::RowColumn::TaskId;
  LiveProjection tasks{EntityKind::Task, BX_TASK_COLUMNS, kStorage};
  LiveProjection task{EntityKind::Task, BX_TASK_COLUMNS, store::RowColumn::Id, kStorage};
  LiveProjection steps{EntityKind::Step, BX_STEP_COLUMNS, kStorage};
  LiveProjection steps_of{EntityKind::Step, BX_STEP_COLUMNS, kTaskId, kStorage};
  LiveProjection links{EntityKind::Link, BX_LINK_COLUMNS, kStorage};
  LiveProjection links_of{EntityKind::Link, BX_LINK_COLUMNS, kTaskId, kStorage};
  LiveProjection task_labels{EntityKind::TaskLabel, BX_TASK_LABEL_COLUMNS, kStorage};
  LiveProjection task_labels_of{EntityKind::TaskLabel, BX_TASK_LABEL_COLUMNS, kTaskId, kStorage};
  LiveProjection today{EntityKind::TodayEntry, BX_TODAY_COLUMNS, kStorage};
  LiveProjection today_of{EntityKind::TodayEntry, BX_TODAY_COLUMNS, kTaskId, kStorage};
  LiveProjection today_entry{EntityKind::TodayEntry, BX_TODAY_COLUMNS, store::RowColumn::Id, kStorage};
  LiveProjection counted{EntityKind::Task, BX_COUNTED_COLUMNS, LiveProjection::Order::None};
};
#undef BX_TASK_COLUMNS
#undef BX_COUNTED_COLUMNS
#undef BX_STEP_COLUMNS
#undef BX_LINK_COLUMNS
#undef BX_TASK_LABEL_COLUMNS
#undef BX_TODAY_COLUMNS
const Projections& projections() {
  static const Projections p;
  return p;
}

// The rows of a table: all of them, or those of the given tasks (each
// task's in storage order, which is all a join by task needs).
template <class F>
store::StoreStatus for_each_of(store::Connection& c, const LiveProjection& all, const LiveProjection& of_task,
                               const std::vector<std::string>* task_ids, F&& fn) {
  if (!task_ids) return store::for_each_live(c, all, fn);
  for (const std::string& id : *task_ids)
    if (auto st = store::for_each_live(c, of_task, id, fn); !st) return st;
  return Ok{};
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

std::shared_ptr<const TaskQuestion> read_question(const ResultRow& r) {
  static constexpr std::pair<std::string_view, QuestionState> kStates[] = {
      {"open", QuestionState::Open},
      {"answered", QuestionState::Answered},
      {"cancelled", QuestionState::Cancelled},
      {"expired", QuestionState::Expired},
  };
  const auto state = text_column(r, task_col::ask_state);
  if (!state) return nullptr;
  const auto it =
      std::find_if(std::begin(kStates), std::end(kStates), [&](const auto& s) { return s.first == *state; });
  if (it == std::end(kStates)) return nullptr;
  TaskQuestion q;
  q.stored = it->second;
  if (const auto at = text_column(r, task_col::ask_expires_at)) q.expires_at = hlc::parse_iso_time_ms(*at);
  json::Value options = column(r, task_col::ask_options, ColumnType::Json);
  if (options.is_array())
    for (json::Value& o : options.as_array())
      if (o.is_string()) q.options.push_back(std::move(o.as_string()));
  if (auto answer = text_column(r, task_col::ask_answer); answer && !answer->empty()) q.answer = std::move(answer);
  if (const auto at = text_column(r, task_col::ask_answered_at)) q.answered_at = hlc::parse_iso_time_ms(*at);
  return std::make_shared<const TaskQuestion>(std::move(q));
}

// The live lists by id, the first record of an id winning.
using ListsById = std::unordered_map<std::string_view, const SnapList*>;

// Whether a task whose list is not a live one shows (read/task_rows.h):
// the lists held deleted are read when the first such task comes, if ever.
class UnlistedTasks {
 public:
  explicit UnlistedTasks(store::Connection& c) : c_(c) {}

  store::StoreResult<bool> shows(std::string_view list_id) {
    if (list_id.empty()) return true;
    if (!unshown_) {
      auto read = unshown_lists(c_);
      if (!read) return err(std::move(read).error());
      unshown_ = std::move(*read);
    }
    return !unshown_->contains(std::string(list_id));
  }

 private:
  store::Connection& c_;
  std::optional<UnshownLists> unshown_;
};

// A text column into `into`, its buffer reused: as text_column decodes it,
// the empty text for NULL.
void assign_text(std::string& into, const ResultRow& r, int i) {
  if (r.column_type(i) == store::SqlValue::Type::Text) {
    const std::string_view bytes = r.text_bytes(i);
    if (json::is_valid_utf8(bytes)) {
      into.assign(bytes);
      return;
    }
  }
  into = text_column(r, i).value_or(std::string());
}

// The fields of one task that its own row decides and the sidebar counts
// read: its id and list, done flag and star, reminder, due and planned day
// with the bucket, and assignee, and the list's title unless `with_title`
// is false (the counts never read it). Each of them is set, so that a row
// may be read into again. Answers whether its list is a live one.
bool read_counted_fields(const ResultRow& r, const QueryContext& ctx, WeekStart week_start,
                         const PersonalOverlays& overlays, const ListsById& lists, TaskRow& t,
                         const CountedCols& col = kTaskCounted, bool with_title = true) {
  assign_text(t.id, r, col.id);
  const ListsById::const_iterator list = [&] {
    if (r.column_type(col.list_id) == store::SqlValue::Type::Text) {
      // A list's id is valid text, so bytes that find one need no check.
      const std::string_view bytes = r.text_bytes(col.list_id);
      if (const auto found = lists.find(bytes); found != lists.end() || json::is_valid_utf8(bytes)) return found;
    }
    return lists.find(text_column(r, col.list_id).value_or(std::string()));
  }();
  if (list != lists.end()) {
    if (!t.list_id.same_as(list->second->row_id)) t.list_id = list->second->row_id;
    if (with_title) t.list_title = list->second->row_title;
  } else {
    t.list_id = SharedText(text_column(r, col.list_id).value_or(std::string()));
    t.list_title = SharedText();
  }
  t.is_done = bool_column(r, col.is_done).value_or(false);

  std::optional<bool> starred, reminder_on;
  std::optional<std::string> reminder_at;
  if (list_has_overlay(overlays, t.list_id)) {
    // The user's own row decides; without one, no star and no reminder.
    if (const auto p = overlays.tasks.find(t.id); p != overlays.tasks.end()) {
      starred = p->second.is_starred;
      reminder_on = p->second.reminder_on;
      reminder_at = p->second.reminder_at;
    }
  } else {
    starred = bool_column(r, col.is_starred);
    reminder_at = text_column(r, col.reminder_at);
    if (reminder_at) reminder_on = bool_column(r, col.reminder_on);
  }
  t.is_starred = starred.value_or(false);
  t.reminder_at.reset();
  t.reminder_day.reset();
  if (reminder_on.value_or(true) && reminder_at) t.reminder_at = hlc::parse_iso_time_ms(*reminder_at);
  if (t.reminder_at) t.reminder_day = local_day_of(*t.reminder_at, ctx.utc_offset_min);

  t.due_date = day_prefix(text_column(r, col.due_date));
  t.planned_day = t.due_date ? t.due_date : t.reminder_day;
  t.due_bucket = t.planned_day ? due_bucket(*t.planned_day, ctx.today, week_start) : DueBucket::None;
  t.assignee_user_id.reset();
  if (auto assignee = text_column(r, col.assignee_user_id); assignee && !assignee->empty()) t.assignee_user_id = std::move(assignee);
  return list != lists.end();
}

// Everything of one task that its own row decides: the columns, its list's
// texts, the personal overlay, its days and its question.
// `listed` tells whether its list is a live one.
TaskRow read_task(const ResultRow& r, const QueryContext& ctx, WeekStart week_start, const PersonalOverlays& overlays,
                  const ListsById& lists, bool& listed) {
  TaskRow t;
  listed = read_counted_fields(r, ctx, week_start, overlays, lists, t);
  t.title = text_column(r, task_col::title).value_or(std::string());
  t.note = text_column(r, task_col::note).value_or(std::string());
  if (r.column_type(task_col::extra) == store::SqlValue::Type::Text)
    t.start_date = day_prefix(extra_start_date(json::utf8_lossy(r.column_bytes(task_col::extra))));
  t.overdue = t.due_date && !t.is_done && days::is_valid_day(ctx.today) && days::days_between(ctx.today, *t.due_date) < 0;
  if (auto rule = text_column(r, task_col::recurrence_rrule); rule && has_rule_shape(*rule)) t.recurrence_rrule = std::move(rule);

  t.created_at = number_as_i64(column(r, task_col::created_at, ColumnType::Integer));
  if (const auto at = text_column(r, task_col::completed_at)) t.completed_at = hlc::parse_iso_time_ms(*at);
  t.activity_time = t.completed_at ? *t.completed_at : t.created_at.value_or(0);
  if (t.completed_at) t.completed_day = LocalDay::of(days::local_day_number(*t.completed_at, ctx.utc_offset_min));
  if (t.created_at) t.created_day = LocalDay::of(days::local_day_number(*t.created_at, ctx.utc_offset_min));
  if (t.activity_time >= 1) t.activity_day = LocalDay::of(days::local_day_number(t.activity_time, ctx.utc_offset_min));

  t.source_agent = named(text_column(r, task_col::source_agent), 40);
  t.source_project = named(text_column(r, task_col::source_project), 60);
  if (t.assignee_user_id)
    if (const std::string* name = member_display_name(overlays, t.list_id, *t.assignee_user_id))
      t.assignee_name = *name;
  t.question = read_question(r);
  return t;
}

// A child row: its task and its place among the task's children.
template <class Item>
struct Child {
  std::string task_id;
  std::optional<std::string> position;
  Item item;
};

// Task ids to rows: a sorted array, one block that a whole build frees at
// once rather than a node per task.
struct Joiner {
  std::vector<std::pair<std::string_view, uint32_t>> at;

  explicit Joiner(const TaskSlots& tasks) {
    at.reserve(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) at.emplace_back(tasks[i].id, uint32_t(i));
    // The first row of an id wins, as a map's first insert would.
    std::stable_sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::optional<uint32_t> row_of(std::string_view task_id) const {
    const auto it = std::lower_bound(at.begin(), at.end(), task_id,
                                     [](const auto& e, std::string_view id) { return e.first < id; });
    if (it == at.end() || it->first != task_id) return std::nullopt;
    return it->second;
  }
  TaskRow* find(TaskSlots& tasks, std::string_view task_id) const {
    const auto row = row_of(task_id);
    return row ? &tasks[*row] : nullptr;
  }
};

// A child joined to its task's row.
template <class Item>
struct JoinedChild {
  uint32_t row;
  std::optional<std::string> position;
  Item item;
};

// The children of the tasks that have rows, each task's in position order.
template <class Item>
store::StoreResult<std::vector<JoinedChild<Item>>> load_children(store::Connection& c, const LiveProjection& all,
                                                                 const LiveProjection& of_task,
                                                                 const std::vector<std::string>* task_ids,
                                                                 const Joiner& join,
                                                                 Child<Item> (*read)(const ResultRow&)) {
  std::vector<JoinedChild<Item>> out;
  auto st = for_each_of(c, all, of_task, task_ids, [&](const ResultRow& r) {
    Child<Item> child = read(r);
    if (const auto row = join.row_of(child.task_id))
      out.push_back({*row, std::move(child.position), std::move(child.item)});
  });
  if (!st) return err(std::move(st).error());
  // Sorting all children by position sorts each task's children by it.
  sort_rows_by_position(out);
  return out;
}

Child<StepItem> read_step(const ResultRow& r) {
  return {text_column(r, step_col::task_id).value_or(std::string()), text_column(r, step_col::position),
          StepItem{id_column(r, step_col::id), text_column(r, step_col::title).value_or(std::string()),
                   bool_column(r, step_col::is_done).value_or(false)}};
}

Child<LinkItem> read_link(const ResultRow& r) {
  return {text_column(r, link_col::task_id).value_or(std::string()), text_column(r, link_col::position),
          LinkItem{id_column(r, link_col::id), text_column(r, link_col::url).value_or(std::string()),
                   text_column(r, link_col::title).value_or(std::string()), {}}};
}

}  // namespace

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

namespace {

// Label names by label id.
using LabelNames = std::unordered_map<std::string_view, std::string_view>;

LabelNames label_names_of(std::span<const SnapLabel> labels) {
  LabelNames names;
  for (const SnapLabel& l : labels) names.emplace(l.id, l.name);
  return names;
}

// Gives the row the label unless no live label has the id or the row has a
// label of that name already.
template <class Row>
void take_label(Row& t, std::string label_id, const LabelNames& names) {
  const auto name = names.find(label_id);
  if (name == names.end()) return;
  if (std::find(t.label_names.begin(), t.label_names.end(), name->second) != t.label_names.end()) return;
  t.label_names.emplace_back(name->second);
  t.label_ids.push_back(std::move(label_id));
}

// The rows of every live task (no ids) or of the live tasks among the ids:
// each task read with its children, in the order read. Today entries come
// from `kept` when given, else are read (and put in `keep` when given).
store::StoreResult<TaskSlots> read_task_rows(store::Connection& c, const QueryContext& ctx,
                                             const std::vector<std::string>* task_ids, std::span<const SnapList> lists,
                                             std::span<const SnapLabel> labels, WeekStart week_start,
                                             const PersonalOverlays& overlays, const TodayMarks* kept,
                                             TodayMarks* keep) {
  const Projections& p = projections();
  TaskSlots tasks;
  size_t expected = task_ids ? task_ids->size() : 0;
  if (!task_ids) {
    auto count = store::count_live_rows(c, EntityKind::Task);
    if (!count) return err(std::move(count).error());
    expected = size_t(*count > 0 ? *count : 0);
  }
  tasks.reserve(expected);
  ListsById lists_by_id;
  for (const SnapList& l : lists) lists_by_id.emplace(l.id, &l);
  UnlistedTasks unlisted(c);
  auto st = for_each_of(c, p.tasks, p.task, task_ids, [&](const ResultRow& r) -> store::StoreStatus {
    bool listed = false;
    TaskRow t = read_task(r, ctx, week_start, overlays, lists_by_id, listed);
    if (!listed) {
      auto shows = unlisted.shows(t.list_id.str());
      if (!shows) return err(std::move(shows).error());
      if (!*shows) return Ok{};
    }
    tasks.push_back(std::move(t), {text_column(r, task_col::position), r.column_int64(task_col::rowid)});
    return Ok{};
  });
  if (!st) return err(std::move(st).error());

  const Joiner join(tasks);

  // 2. Steps, links and attachments, each task's in position order.
  auto steps = load_children<StepItem>(c, p.steps, p.steps_of, task_ids, join, read_step);
  if (!steps) return err(std::move(steps).error());
  for (auto& s : *steps) tasks[s.row].steps.push_back(std::move(s.item));
  steps->clear();
  steps->shrink_to_fit();
  auto links = load_children<LinkItem>(c, p.links, p.links_of, task_ids, join, read_link);
  if (!links) return err(std::move(links).error());
  for (auto& l : *links) {
    if (!store::is_link_url(l.item.url)) continue;
    l.item.host = link_host(l.item.url);
    tasks[l.row].links.push_back(std::move(l.item));
  }
  std::vector<store::Row> attachments;
  if (!task_ids) {
    auto all = store::load_live_rows(c, EntityKind::Attachment);
    if (!all) return err(std::move(all).error());
    attachments = std::move(*all);
  } else {
    for (const std::string& id : *task_ids) {
      auto some = store::load_live_children(c, EntityKind::Attachment, {store::RowColumn::TaskId, id});
      if (!some) return err(std::move(some).error());
      for (store::Row& a : *some) attachments.push_back(std::move(a));
    }
  }
  stable_sort_by(attachments, [](const store::Row& a, const store::Row& b) {
    return present_first_less(store::json_str(a, "position"), store::json_str(b, "position"));
  });
  for (const store::Row& a : attachments) {
    const store::AttachmentRecord rec = store::read_attachment(a);
    if (TaskRow* t = join.find(tasks, rec.task_id))
      t->attachments.push_back({rec.id, rec.name, rec.content_type, rec.size, rec.state});
  }

  // 3-4. Labels by name, the first row of a name winning.
  const LabelNames label_names = label_names_of(labels);
  st = for_each_of(c, p.task_labels, p.task_labels_of, task_ids, [&](const ResultRow& r) {
    if (TaskRow* t = join.find(tasks, text_column(r, task_label_col::task_id).value_or(std::string())))
      take_label(*t, text_column(r, task_label_col::label_id).value_or(std::string()), label_names);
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
  if (task_ids && kept) {
    for (const std::string& id : *task_ids)
      if (const auto marks = kept->by_task.find(id); marks != kept->by_task.end())
        for (const TodayMarks::Mark& m : marks->second) entries.push_back({id, m.date, m.position});
  } else {
    // No index finds a task's entries: each read of them passes over the
    // whole table, so for more than one task it is read once.
    const std::vector<std::string>* entries_of = task_ids && task_ids->size() == 1 ? task_ids : nullptr;
    st = for_each_of(c, p.today, p.today_of, entries_of, [&](const ResultRow& r) {
      entries.push_back({text_column(r, today_col::task_id).value_or(std::string()),
                         text_column(r, today_col::local_date).value_or(std::string()),
                         text_column(r, today_col::position)});
      if (keep)
        keep->add(entries.back().task_id, {id_column(r, today_col::id), entries.back().date, entries.back().position});
    });
    if (!st) return err(std::move(st).error());
  }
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
  return tasks;
}

}  // namespace

store::StoreResult<UnshownLists> unshown_lists(store::Connection& c) {
  auto ids = store::deleted_lists_naming_live_tasks(c);
  if (!ids) return err(std::move(ids).error());
  return UnshownLists(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

store::StoreResult<TaskSlots> build_task_rows(store::Connection& c, const QueryContext& ctx,
                                              std::span<const SnapList> lists, std::span<const SnapLabel> labels,
                                              WeekStart week_start, const PersonalOverlays& overlays,
                                              TodayMarks* today) {
  // The rows stay in the slots they were read into; only their order moves.
  if (today) *today = {};
  auto rows = read_task_rows(c, ctx, nullptr, lists, labels, week_start, overlays, nullptr, today);
  if (!rows) return err(std::move(rows).error());
  // Rows come in rowid order, so a stable sort by position is the place order.
  rows->stable_sort_by_place(
      [](const TaskPlace& a, const TaskPlace& b) { return present_first_less(a.position, b.position); });
  return rows;
}

store::StoreResult<TaskSlots> build_task_rows_of(store::Connection& c, const QueryContext& ctx,
                                                 const std::vector<std::string>& task_ids,
                                                 std::span<const SnapList> lists, std::span<const SnapLabel> labels,
                                                 WeekStart week_start, const PersonalOverlays& overlays,
                                                 const TodayMarks* today) {
  return read_task_rows(c, ctx, &task_ids, lists, labels, week_start, overlays, today, nullptr);
}

store::StoreStatus for_each_counted_task_row(store::Connection& c, const QueryContext& ctx,
                                             std::span<const SnapList> lists, std::span<const SnapLabel> labels,
                                             WeekStart week_start, const PersonalOverlays& overlays,
                                             const std::vector<std::string>& planned_today,
                                             const std::function<void(const TaskRow&)>& fn) {
  const Projections& p = projections();
  // The labels first, by task: a fifth of the tasks or so carry any.
  struct Labels {
    std::vector<std::string> label_names;
    std::vector<std::string> label_ids;
  };
  std::unordered_map<std::string, Labels> labelled;
  const LabelNames label_names = label_names_of(labels);
  auto st = store::for_each_live(c, p.task_labels, [&](const ResultRow& r) {
    take_label(labelled[text_column(r, task_label_col::task_id).value_or(std::string())],
               text_column(r, task_label_col::label_id).value_or(std::string()), label_names);
  });
  if (!st) return st;

  ListsById lists_by_id;
  for (const SnapList& l : lists) lists_by_id.emplace(l.id, &l);
  // One row read into again and again: most of a row is never set here.
  TaskRow t;
  TaskRow done;
  done.is_done = true;
  std::string done_list;
  UnlistedTasks unlisted(c);
  const auto shows = [&](bool listed, std::string_view list_id) -> store::StoreResult<bool> {
    if (listed) return true;
    return unlisted.shows(list_id);
  };
  return store::for_each_live(c, p.counted, [&](const ResultRow& r) -> store::StoreStatus {
    if (bool_column(r, counted_col::kCols.is_done).value_or(false)) {
      assign_text(done_list, r, counted_col::kCols.list_id);
      auto show = shows(lists_by_id.contains(done_list), done_list);
      if (!show) return err(std::move(show).error());
      if (!*show) return Ok{};
      assign_text(done.id, r, counted_col::kCols.id);
      fn(done);
      return Ok{};
    }
    const bool listed = read_counted_fields(r, ctx, week_start, overlays, lists_by_id, t, counted_col::kCols, false);
    auto show = shows(listed, t.list_id.str());
    if (!show) return err(std::move(show).error());
    if (!*show) return Ok{};
    t.in_today = std::binary_search(planned_today.begin(), planned_today.end(), t.id);
    t.label_ids.clear();
    if (!labelled.empty())
      if (const auto it = labelled.find(t.id); it != labelled.end()) t.label_ids = std::move(it->second.label_ids);
    fn(t);
    return Ok{};
  });
}

store::StoreStatus reload_today_entries(store::Connection& c, TodayMarks& today,
                                        std::span<const std::string> entry_ids) {
  for (const std::string& id : entry_ids) {
    today.remove(id);
    auto st = store::for_each_live(c, projections().today_entry, id, [&](const ResultRow& r) {
      today.add(text_column(r, today_col::task_id).value_or(std::string()),
                {id_column(r, today_col::id), text_column(r, today_col::local_date).value_or(std::string()),
                 text_column(r, today_col::position)});
    });
    if (!st) return st;
  }
  return Ok{};
}

}  // namespace bx::read
