#include "legacy/format/todo_json.h"

#include <cmath>
#include <unordered_set>

#include "legacy/format/record_table.h"
#include "legacy/format/values.h"
#include "store/link_url.h"

namespace bx::legacy {

namespace {

// ---- rules of single fields ------------------------------------------------

std::string note_text(const json::Value* m) { return plain_text(m).value_or(std::string()); }

std::string list_kind(const json::Value* m) {
  if (m && m->is_string()) {
    const std::string& s = m->as_string();
    if (s == "user" || s == "decision" || s == "inbox") return s;
  }
  // A missing, mistyped or unknown kind becomes an ordinary list, so later code meets just the
  // three known kinds.
  return "user";
}

std::optional<int64_t> anchor_day(const json::Value* m) {
  const auto d = finite_number(m);
  // The whole-number and range tests come before the cast: 31.0 gives 31, while 30.5, 0 and 32
  // give nothing.
  if (!d || *d != std::trunc(*d) || *d < 1 || *d > 31) return std::nullopt;
  return int64_t(*d);
}

std::optional<std::string> due_date(const json::Value* m) {
  auto s = plain_text(m);
  // The shape is checked, not the calendar, so "2024-99-99" is kept as it is.
  if (!s || !is_date_shaped(*s)) return std::nullopt;
  return s;
}

std::optional<std::string> source_agent(const json::Value* m) { return clip_js_text(m, 40); }
std::optional<std::string> source_project(const json::Value* m) { return clip_js_text(m, 60); }

std::vector<std::string> label_names(const json::Value* m) {
  std::vector<std::string> out;
  // Elements that are not strings are skipped, but repeats stay; they are removed per task when
  // the label rows are built.
  if (m && m->is_array())
    for (const json::Value& e : m->as_array())
      if (e.is_string()) out.push_back(e.as_string());
  return out;
}

// Makes exactly one record per array element, even for an element that is not an object, which
// becomes a record of defaults. The index handed on matters to the position rule: three groups
// without positions get 1, 2, 3, and three lists get 0, 1, 2.
template <class T>
std::vector<T> read_records(const json::Value* m, std::span<const FieldRule<T>> rules) {
  std::vector<T> out;
  if (!m || !m->is_array()) return out;
  const json::Array& a = m->as_array();
  out.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) out.push_back(read_record(a[i], rules, i));
  return out;
}

// ---- the record tables -----------------------------------------------------

constexpr FieldRule<LegacyGroup> kGroupRules[] = {
    {"id", by_rule<&LegacyGroup::id, id_text>},
    {"title", by_rule<&LegacyGroup::title, title_text>},
    {"position", position_or_ordinal<&LegacyGroup::position, 1>},
    {"collapsed", by_rule<&LegacyGroup::collapsed, flag>},
    {"created_at", by_rule<&LegacyGroup::created_at, time_ms>},
};

// "group_id" is checked against the groups afterwards.
constexpr FieldRule<LegacyList> kListRules[] = {
    {"id", by_rule<&LegacyList::id, id_text>},
    {"title", by_rule<&LegacyList::title, title_text>},
    {"kind", by_rule<&LegacyList::kind, list_kind>},
    {"group_id", by_rule<&LegacyList::group_id, plain_text>},
    {"position", position_or_ordinal<&LegacyList::position, 0>},
    {"created_at", by_rule<&LegacyList::created_at, time_ms>},
};

constexpr FieldRule<LegacyStep> kStepRules[] = {
    {"id", by_rule<&LegacyStep::id, id_text>},
    {"title", by_rule<&LegacyStep::title, title_text>},
    {"done", by_rule<&LegacyStep::done, flag>},
    {"position", position_or_ordinal<&LegacyStep::position, 1>},
};

// Gives read_records the one-argument form that by_rule needs, so a task's nested steps are read
// by the same walk as the task itself.
std::vector<LegacyStep> steps_of(const json::Value* m) {
  return read_records<LegacyStep>(m, kStepRules);
}

// Each rule writes its own field and looks at no other, so the order of the rows has no effect on
// the result. A new field needs a row here, or it keeps the default of the struct.
constexpr FieldRule<LegacyTask> kTaskRules[] = {
    {"id", by_rule<&LegacyTask::id, id_text>},
    {"list_id", by_rule<&LegacyTask::list_id, id_text>},
    {"title", by_rule<&LegacyTask::title, title_text>},
    {"note", by_rule<&LegacyTask::note, note_text>},
    {"done", by_rule<&LegacyTask::done, flag>},
    {"starred", by_rule<&LegacyTask::starred, flag>},
    {"completed_at", by_rule<&LegacyTask::completed_at, time_ms>},
    {"reminder_at", by_rule<&LegacyTask::reminder_at, time_ms>},
    {"created_at", by_rule<&LegacyTask::created_at, time_ms>},
    {"anchor_day", by_rule<&LegacyTask::anchor_day, anchor_day>},
    {"due_date", by_rule<&LegacyTask::due_date, due_date>},
    {"repeat", by_rule<&LegacyTask::repeat, legacy_repeat_rule>},
    {"next_id", by_rule<&LegacyTask::next_id, plain_text>},
    {"source_agent", by_rule<&LegacyTask::source_agent, source_agent>},
    {"source_project", by_rule<&LegacyTask::source_project, source_project>},
    {"steps", by_rule<&LegacyTask::steps, steps_of>},
    {"labels", by_rule<&LegacyTask::labels, label_names>},
    {"links", by_rule<&LegacyTask::links, read_legacy_links>},
};

// ---- settings and device values --------------------------------------------

json::Value read_settings(const json::Value* m) {
  // This null value must outlive the reference below, which binds to it when the member is
  // missing; lookups in it find nothing.
  const json::Value none;
  const json::Value& in = m ? *m : none;
  // Starting from the defaults keeps the full set of keys. A value of the wrong type, such as the
  // string "true" for a boolean, then leaves the default standing.
  json::Value out = default_settings_values();
  const auto set_bool = [&](std::string_view key) {
    if (const json::Value* v = in.find(key); v && v->is_bool()) out.set(key, v->as_bool());
  };
  set_bool("import_card_dismissed");
  for (const BoolSetting& s : kBoolSettings) set_bool(s.key);
  if (const json::Value* t = in.find("theme"); t && t->is_string()) {
    const std::string& s = t->as_string();
    if (s == "dark" || s == "light" || s == "system") out.set("theme", s);
  }
  return out;
}

// A whole number that an int64 holds exactly is kept as an integer; any
// other finite number stays a float rather than overflowing.
json::Value inbox_seen_at(const json::Value* m) {
  if (!m) return json::Value();
  // The integer is tried before the double because a double cannot hold every int64:
  // 9007199254740993 would come back as 9007199254740992.
  if (auto i = m->get_i64()) return json::Value(*i);
  const auto d = finite_number(m);
  if (!d) return json::Value();
  // The lower bound is included and the upper one is not: -2^63 is a valid int64, but 2^63 is one
  // past the largest, and casting it would be undefined. So 5.0 becomes the integer 5, while 1e300
  // and 2.5 stay floats.
  if (*d == std::trunc(*d) && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
    return json::Value(int64_t(*d));
  return json::Value(*d);
}

// Sets the same three keys as default_device_values whatever the input holds, since each rule
// returns a default for a missing member.
json::Value read_device(const json::Value* m) {
  const json::Value none;
  const json::Value& in = m ? *m : none;
  json::Value out = json::Value::object();
  out.set("inbox_seen_at", inbox_seen_at(in.find("inbox_seen_at")));
  out.set("reminder_prompt_seen", flag(in.find("reminder_prompt_seen")));
  out.set("onboarding", read_onboarding_flags(in.find("onboarding")));
  return out;
}

bool is_known_format(const json::Value* version) {
  // The version must be a JSON number: 3 and 3.0 both pass, the string "3" does not.
  const auto d = finite_number(version);
  return d && (*d == 2 || *d == 3 || *d == 4);
}

bool is_digits(std::string_view s) {
  // Without this test an empty id would count as digits, because the loop below would find nothing
  // to object to.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::vector<LegacyLink> read_legacy_links(const json::Value* m) {
  std::vector<LegacyLink> out;
  if (!m || !m->is_array()) return out;
  for (const json::Value& e : m->as_array()) {
    const json::Value* id = e.find("id");
    // Unlike the ids of the record tables, a link's id is not converted to text: a numeric or
    // missing id drops the link.
    if (!id || !id->is_string()) continue;
    std::string url = store::normalize_link_url(e.find("url"));
    // An empty result means there is no usable address, so the link is left out instead of being
    // stored without one.
    if (url.empty()) continue;
    out.push_back({id->as_string(), std::move(url), note_text(e.find("title")),
                   note_text(e.find("position"))});
  }
  return out;
}

std::vector<TodayEntry> read_today_entries(const json::Value* m) {
  std::vector<TodayEntry> out;
  if (!m || !m->is_array()) return out;
  for (const json::Value& e : m->as_array()) {
    auto task_id = plain_text(e.find("task_id"));
    auto local_date = plain_text(e.find("local_date"));
    // Both members must be strings. Whether the task exists and whether the pair repeats is
    // settled later, in build_legacy_project.
    if (task_id && local_date) out.push_back({std::move(*task_id), std::move(*local_date)});
  }
  return out;
}

std::vector<SortPref> read_sort_prefs(const json::Value* m) {
  std::vector<SortPref> out;
  if (!m || !m->is_array()) return out;
  for (const json::Value& e : m->as_array()) {
    auto list_id = plain_text(e.find("list_id"));
    auto by = plain_text(e.find("by"));
    // A preference without a list or with an unknown order is dropped whole; a missing or mistyped
    // "reverse" just counts as false.
    if (!list_id || !by) continue;
    if (*by != "due" && *by != "today" && *by != "title" && *by != "created" && *by != "importance")
      continue;
    out.push_back({std::move(*list_id), std::move(*by), flag(e.find("reverse"))});
  }
  return out;
}

store::StoreResult<Project> read_todo_json(const json::Value& doc, ids::IdSource& ids) {
  const json::Value* lists = doc.find("lists");
  const json::Value* tasks = doc.find("tasks");
  if (!is_known_format(doc.find("version")) || !lists || !lists->is_array() || !tasks ||
      !tasks->is_array())
    return err(store::StoreError::bad_format("todo.json is not format 2, 3 or 4"));

  Project p;
  // Groups come first because the list pass below needs the complete set of group ids.
  p.groups = read_records<LegacyGroup>(doc.find("groups"), kGroupRules);
  std::unordered_set<std::string> group_ids;
  for (const LegacyGroup& g : p.groups) group_ids.insert(g.id);

  p.lists = read_records<LegacyList>(lists, kListRules);
  bool has_inbox = false;
  for (LegacyList& l : p.lists) {
    if (l.kind == "inbox") {
      has_inbox = true;
      l.group_id.reset();  // an inbox belongs to no group
    } else if (l.group_id && !group_ids.contains(*l.group_id)) {
      // A list that names an absent group would belong to no key run when the rows are built and
      // would end up with an empty position, so it is moved outside the groups.
      l.group_id.reset();
    }
  }
  // The added inbox goes to the front with position 0. Where the file has inbox lists of its own,
  // they are all kept and no id is drawn.
  if (!has_inbox) p.lists.insert(p.lists.begin(), legacy_inbox_list(ids.new_entity_id()));

  p.settings = read_settings(doc.find("settings"));
  p.tasks = read_records<LegacyTask>(tasks, kTaskRules);
  p.today = read_today_entries(doc.find("today"));
  p.sorts = read_sort_prefs(doc.find("sorts"));
  p.device = read_device(doc.find("device"));
  return p;
}

store::StoreResult<Project> read_tasks_json(const json::Value& doc, std::string_view today,
                                            ids::IdSource& ids) {
  if (!doc.is_array()) return err(store::StoreError::bad_format("tasks.json is not a list"));
  const json::Array& elems = doc.as_array();

  // Numeric ids of the oldest files get real ids first, then the inbox.
  std::vector<std::string> task_ids;
  task_ids.reserve(elems.size());
  for (const json::Value& e : elems) {
    std::string id = id_text(e.find("id"));
    // The number 12 and the string "12" both read as digits and get a fresh id. Two elements with
    // the same numeric id therefore get different ids and both survive the duplicate check below.
    task_ids.push_back(is_digits(id) ? ids.new_entity_id() : std::move(id));
  }

  Project p = empty_project(ids);
  // empty_project makes exactly one list, so the front one is the inbox.
  const std::string inbox = p.lists.front().id;
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i < elems.size(); ++i) {
    // Elements without an id all read as "undefined", so of those just the first is kept.
    if (!taken.insert(task_ids[i]).second) continue;  // the first of an id wins
    LegacyTask t;
    t.id = task_ids[i];
    t.list_id = inbox;
    t.title = title_text(elems[i].find("title"));
    t.done = flag(elems[i].find("done"));
    p.tasks.push_back(std::move(t));
  }
  // The plan is filled from the tasks that were kept, not from the raw elements, so each task
  // appears once. With any other text for the day the plan stays empty.
  if (is_date_shaped(today))
    for (const LegacyTask& t : p.tasks) p.today.push_back({t.id, std::string(today)});
  return p;
}

}  // namespace bx::legacy
