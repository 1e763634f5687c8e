/*
 * Turns a snapshot into the list model shared by Today, the smart lists, the inbox, single lists,
 * labels and decisions lists. The build resolves the header, collects open and done rows as
 * pointers into the snapshot, narrows them if only new assistant tasks are wanted, and then splits
 * them into sections. Counts and the empty flag are taken after that narrowing, so the order of
 * the steps matters. Rows are converted to view tasks last, with a context that decides whether a
 * task names its list.
 */
#include "read/task_list.h"

#include <algorithm>
#include <unordered_map>

#include "days/day_arith.h"
#include "read/membership.h"
#include "read/orderings.h"

namespace bx::read {

namespace {

using model::SectionKind;
using model::TaskSection;

std::vector<ViewTask> view_tasks(const ScreenSnapshot& s, const RowRefs& rows, ListContext context, int64_t now_ms) {
  std::vector<ViewTask> out;
  out.reserve(rows.size());
  for (const TaskRow* r : rows) out.push_back(view_task_for_row(s, *r, context, now_ms));
  return out;
}

// Sections of the rows grouped by a label in first-appearance order.
template <class LabelOf>
std::vector<TaskSection> grouped(const ScreenSnapshot& s, const RowRefs& rows, SectionKind kind, LabelOf label_of,
                                 ListContext context, int64_t now_ms) {
  // Sections appear in the order their labels first turn up, so the caller sorts the rows
  // beforehand. Rows keep that order inside their section.
  std::vector<TaskSection> sections;
  // Holds positions in `sections` rather than pointers, because adding a section may move the
  // others in memory.
  std::unordered_map<std::string, size_t> at;
  // Rows without a label have a slot of their own, so they cannot be mixed up with a row whose
  // label is an empty string.
  std::optional<size_t> unlabelled;
  for (const TaskRow* r : rows) {
    const std::optional<std::string> label = label_of(*r);
    size_t i;
    if (!label) {
      if (!unlabelled) {
        unlabelled = sections.size();
        sections.push_back({kind, std::nullopt, {}});
      }
      i = *unlabelled;
    } else {
      // The current size is the position a new section will take, so it must be read before the
      // push. For a known label the stored position is kept.
      const auto [it, added] = at.try_emplace(*label, sections.size());
      if (added) sections.push_back({kind, *label, {}});
      i = it->second;
    }
    sections[i].tasks.push_back(view_task_for_row(s, *r, context, now_ms));
  }
  return sections;
}

std::vector<TaskSection> planned_sections(const ScreenSnapshot& s, const RowRefs& open, ListContext context,
                                          int64_t now_ms) {
  // The position in this array is the numeric value of a row's due_bucket, so the order here must
  // match that enum.
  static constexpr SectionKind kTaskListKinds[] = {SectionKind::Earlier, SectionKind::Today,    SectionKind::Tomorrow,
                                           SectionKind::Week,    SectionKind::NextWeek, SectionKind::Later};
  std::vector<TaskSection> sections;
  for (size_t bucket = 0; bucket < std::size(kTaskListKinds); ++bucket) {
    RowRefs rows;
    for (const TaskRow* r : open)
      if (size_t(r->due_bucket) == bucket) rows.push_back(r);
    // A bucket without rows gives no section, so an empty planned view has none at all.
    if (!rows.empty()) sections.push_back({kTaskListKinds[bucket], std::nullopt, view_tasks(s, rows, context, now_ms)});
  }
  return sections;
}

const std::vector<uint32_t>& rows_of_list(const ScreenSnapshot& s, std::string_view list_id) {
  // Lets the function return a reference even when the index has no entry for the list.
  static const std::vector<uint32_t> kEmpty;
  const auto it = s.index.by_list.find(std::string(list_id));
  return it == s.index.by_list.end() ? kEmpty : it->second;
}

// The pointers refer to the snapshot's own task vector and are valid only while that vector is
// unchanged.
RowRefs refs(const ScreenSnapshot& s, const std::vector<uint32_t>& at) {
  RowRefs out;
  out.reserve(at.size());
  for (uint32_t i : at) out.push_back(&s.tasks[i]);
  return out;
}

// A list takes precedence over a label for the title. With neither, as in the planned view, the
// title and all the list fields stay unset.
void fill_header(model::ListHeader& h, const SnapList* list, const SnapLabel* label) {
  if (list) {
    h.title = list->title;
  } else if (label) {
    h.title = label->name;
  }
  if (!list) return;
  h.list_id = list->id;
  h.group_id = list->group_id;
  h.theme = list->theme;
  h.shared = list->shared;
  h.role = list->role;
  h.last_synced_at = list->last_synced_at;
  h.members = clone_members(list->members);
}

std::optional<CalendarDay> calendar_day(const std::string& today) {
  const auto ymd = days::day_ymd(today);
  // A day that cannot be parsed gives no calendar day instead of one with made-up numbers.
  if (!ymd) return std::nullopt;
  return CalendarDay{today, uint8_t(days::weekday_of_day(today)), int32_t(ymd->year), uint8_t(ymd->month),
                     uint8_t(ymd->day)};
}

}  // namespace

OlderAndHistory older_and_history(const store::SyncMeta& meta, const ScreenSnapshot& s) {
  OlderAndHistory h;
  // An account in any other state, or one with no older tier recorded, has nothing more to load.
  h.older = meta.account_state == store::AccountState::Synced && meta.older && !meta.older->done;
  for (const auto& [key, mark] : meta.history) {
    // Any other mark, for instance a cursor, means that the download has not finished.
    if (mark != "done") continue;
    h.history_done.push_back(key);
    // build_task_list searches these entries for its own key, which may be "inbox" or the list's
    // id, so both have to be present.
    if (key == s.inbox_id) h.history_done.push_back("inbox");
  }
  return h;
}

ViewTask view_task_for_row(const ScreenSnapshot& s, const TaskRow& row, ListContext context, int64_t now_ms) {
  ViewTask t;
  t.id = row.id;
  t.list_id = row.list_id;
  t.title = row.title;
  t.done = row.is_done;
  t.starred = row.is_starred;
  t.in_today = row.in_today;
  switch (context.kind) {
    case ListContext::Kind::Key: {
      // Rows carry the real list id, so the key "inbox" is translated before the comparison.
      // Without this every inbox task would name its list in the inbox itself.
      const std::string_view own = context.key == "inbox" ? std::string_view(s.inbox_id) : context.key;
      // The key of a smart view, such as "planned", matches no row's list, so tasks there show
      // their list title.
      if (row.list_id != own) t.list_title = row.list_title;
      break;
    }
    case ListContext::Kind::Always: t.list_title = row.list_title; break;
    case ListContext::Kind::None: break;
  }
  if (row.due_date) {
    auto due = days::relative_day_label(*row.due_date, s.today);
    const bool today_view = context.kind == ListContext::Kind::Key && context.key == "today";
    // In the Today view a "today" label would say nothing new and is left out. Other labels, such
    // as that of an earlier day, stay.
    if (due && !(today_view && due->kind == days::RelDay::Kind::Today)) t.due = std::move(due);
  }
  if (row.start_date) t.start_date = *row.start_date;
  t.overdue = row.overdue;
  // A done task shows no reminder in a list. The time and the day must both be present, since both
  // go into the model.
  if (!row.is_done && row.reminder_at && row.reminder_day)
    if (auto rel = days::relative_day_label(*row.reminder_day, s.today))
      t.reminder = TaskReminder{*row.reminder_at, *row.reminder_day, std::move(*rel)};
  t.repeats = row.recurrence_rrule.has_value();
  t.steps_done = uint32_t(std::count_if(row.steps.begin(), row.steps.end(), [](const StepItem& x) { return x.done; }));
  t.steps_total = uint32_t(row.steps.size());
  t.has_attachments = !row.attachments.empty();
  t.labels = row.label_names;
  if (row.source_agent) {
    t.source = TaskSource{*row.source_agent, std::nullopt};
    if (row.source_project) t.source->project = *row.source_project;
  }
  if (row.assignee_user_id) t.assignee_user_id = *row.assignee_user_id;
  if (row.assignee_name) t.assignee_name = *row.assignee_name;
  if (row.question) {
    t.question_state = row.question->state_at(now_ms);
    t.question_answered_at = row.question->answered_at;
  }
  return t;
}

model::List build_task_list(const ScreenSnapshot& s, const QueryContext& ctx, Flavour flavour, std::string_view key,
                            const std::optional<InboxArgs>& inbox, const OlderAndHistory& history) {
  const int64_t now = ctx.now_ms;
  const ListContext by_key = ListContext::of_key(key);
  model::List m;

  // 1-2. The header.
  const SnapList* list = find_list(s, key);
  // The inbox may be asked for by its alias, which is not a list id, so the lookup is repeated
  // with the real one.
  if (!list && key == "inbox") list = find_list(s, s.inbox_id);
  const SnapLabel* label = flavour == Flavour::Label ? find_label(s, key) : nullptr;
  m.list.kind = flavour;
  m.list.id = std::string(key);
  fill_header(m.list, list, label);
  m.day = s.today;

  // 3. New assistant tasks of the inbox.
  bool filter = false;
  int64_t since = 0;
  if (inbox) {
    // A time given with the query wins over the device's mark, and without either every assistant
    // task with a positive creation time is new.
    since = inbox->since ? *inbox->since : s.device.inbox_seen_at.value_or(0);
    uint32_t count = 0;
    for (uint32_t i : rows_of_list(s, s.inbox_id)) {
      const TaskRow& r = s.tasks[i];
      // The comparison is strict: with the mark at 1000, a task created at 1000 has been seen and
      // one created at 1001 is new. A task without a creation time counts as 0.
      if (r.source_agent && !r.is_done && r.created_at.value_or(0) > since) ++count;
    }
    // With nothing new the filter stays off even if only new tasks were asked for, so the whole
    // inbox is shown instead of an empty one.
    if (count > 0) {
      m.agents = AgentsSummary{count, inbox->only_new};
      filter = inbox->only_new;
    }
  }

  // 4. Open and done rows, in view order.
  RowRefs open, done;
  // The completed view matches neither branch and leaves both sets empty, because it takes its
  // rows from the index of done tasks further down.
  if (flavour == Flavour::Label) {
    open = rows_with_label(s, key, false);
    done = rows_with_label(s, key, true);
  } else if (flavour != Flavour::Completed) {
    open = rows_for_list_key(s, key, false);
    done = rows_for_list_key(s, key, true);
  }
  if (filter) {
    retain_new_agent_rows(open, since, s);
    retain_new_agent_rows(done, since, s);
  }

  // 5. Sections.
  switch (flavour) {
    case Flavour::Planned: m.sections = planned_sections(s, open, by_key, now); break;
    case Flavour::Completed: {
      RowRefs all_done = refs(s, s.index.done);
      // The sort decides the order of the day sections as well as of the rows in them, since the
      // grouping follows first appearance.
      stable_sort_by(all_done, completed_newest_first);
      m.sections = grouped(s, all_done, SectionKind::Day, [](const TaskRow& r) { return r.completed_day.text(); },
                           ListContext::always(), now);
      break;
    }
    case Flavour::Decisions: {
      // Takes open and done tasks together, so the done ones are not repeated as a completed block
      // later.
      RowRefs rows = refs(s, rows_of_list(s, key));
      stable_sort_by(rows, activity_newest_first);
      m.sections = grouped(
          s, rows, SectionKind::Month,
          [](const TaskRow& r) -> std::optional<std::string> {
            if (!r.activity_day) return std::nullopt;
            // Keeps the year and month of the day text: "2026-06-10" becomes "2026-06".
            return r.activity_day.text()->substr(0, 7);
          },
          by_key, now);
      break;
    }
    // Added even when there are no open rows, so these views have exactly one section.
    default: m.sections.push_back({SectionKind::Tasks, std::nullopt, view_tasks(s, open, by_key, now)}); break;
  }

  // 6-9. Completed tasks, counts, sort and the empty state.
  if (flavour != Flavour::Completed && flavour != Flavour::Decisions && !done.empty())
    m.completed = model::CompletedTasks{uint32_t(done.size()), view_tasks(s, done, by_key, now)};
  // In a decisions list this counts the open rows only, although its sections hold the done ones
  // too.
  m.open_count = flavour == Flavour::Completed ? 0 : uint32_t(open.size());
  m.sort = list_sort_for(s, key);
  // The completed view never filled the two row sets, so it is judged by its sections. Elsewhere a
  // list with only done tasks is not empty.
  m.empty = flavour == Flavour::Completed ? m.sections.empty() : open.empty() && done.empty();

  // 10. Today's extras.
  if (flavour == Flavour::Today) {
    m.suggestions = s.index.suggestion_count;
    m.today_date = calendar_day(s.today);
    // The prompt needs an empty day and at least one suggestion. A dismissal counts only for the
    // day it was made, so the prompt can return on the next one.
    m.plan_prompt = open.empty() && m.suggestions >= 1 && s.device.plan_day_prompt &&
                    s.device.plan_prompt_dismissed_day != s.today;
    m.import_card = ctx.import_on && !s.synced.import_card_dismissed;
  }

  // 11. Older history.
  if (flavour == Flavour::Inbox || flavour == Flavour::List || flavour == Flavour::Decisions)
    m.load_older = history.older && std::find(history.history_done.begin(), history.history_done.end(), key) ==
                                        history.history_done.end();
  return m;
}

}  // namespace bx::read
