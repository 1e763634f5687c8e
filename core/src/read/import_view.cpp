/*
 * Builds the import card in two stages. The stored record and the import switch are first reduced
 * to one phase, and that phase then decides which parts of the job object are read: the preview,
 * an error, or the report of a finished import. For a finished import the card also gets the
 * user's lists, group suggestions made from those lists, and tasks picked from the snapshot. The
 * readers do not fail on an unexpected shape but fall back to zero, an empty list or no value.
 */
#include "read/import_view.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/utf8.h"
#include "read/orderings.h"
#include "read/task_list.h"
#include "read/text.h"

namespace bx::read {

namespace {

using model::ImportPhase;
using model::TodayPickKind;

constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

// Follows the keys one level at a time and gives null at the first one not found. The result
// points into v.
const json::Value* at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* cur = &v;
  for (std::string_view key : path)
    if (!(cur = cur->find(key))) return nullptr;
  return cur;
}

// An integer that is not negative.
std::optional<uint64_t> non_negative(const json::Value& v) {
  // Integers come in two kinds, and a UInt can be too large for a signed value, so each kind is
  // read on its own.
  if (v.kind() == json::Kind::UInt) return v.as_uint();
  if (v.kind() == json::Kind::Int && v.as_int() >= 0) return uint64_t(v.as_int());
  return std::nullopt;
}

uint32_t count_at(const json::Value& v, std::initializer_list<std::string_view> path) {
  return import_count(at(v, path));
}

// Compares with the room left before adding, because the sum itself would wrap: 4294967290 plus 10
// gives 4294967295, not 4.
uint32_t add_saturating(uint32_t a, uint32_t b) { return a > kMax - b ? kMax : a + b; }

// The defaults describe an idle card. A step is set only with Running, and cancelling only with
// Idle.
struct Phase {
  ImportPhase phase = ImportPhase::Idle;
  std::optional<std::string> step;
  bool cancelling = false;
};

// The checks are ordered by precedence: a stored error beats a cancel request, and both beat the
// job's state. A record with neither and no job yet is still connecting.
Phase phase_of(const std::optional<store::ImportState>& state, bool import_on) {
  if (!state || !import_on) return {};
  if (state->error) return {ImportPhase::Failed};
  if (state->cancel_requested) return {ImportPhase::Idle, std::nullopt, true};
  if (!state->job) return {ImportPhase::Connecting};
  const std::string_view job = store::import_job_state(*state->job);
  // Once the result has been seen, a finished job counts as idle and its report is no longer
  // built.
  if (job == "done") return {state->seen ? ImportPhase::Idle : ImportPhase::Done};
  // These four states share one phase, and the state's name is passed on as the step to tell them
  // apart.
  if (job == "queued" || job == "mapping" || job == "fetching" || job == "planning")
    return {ImportPhase::Running, std::string(job)};
  static constexpr std::pair<std::string_view, ImportPhase> kStates[] = {
      {"applying", ImportPhase::Applying},
      {"exchanging", ImportPhase::Exchanging},
      {"awaiting_consent", ImportPhase::Consent},
      {"awaiting_confirm", ImportPhase::Preview},
  };
  for (const auto& [name, phase] : kStates)
    if (name == job) return {phase};
  // A state that matches none of the names above is treated as failed.
  return {ImportPhase::Failed};
}

// The text split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view t) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < t.size();) {
    bool valid = true;
    // Steps by whole UTF-8 sequences so that a white space character of several bytes is
    // recognised. The minimum of 1 keeps the loop moving if the length comes back as 0.
    const size_t n = std::max<size_t>(1, utf8_sequence_at(t, i, valid));
    if (is_blank(t.substr(i, n))) {
      // The words are views into t, which must outlive them. Runs of white space produce no empty
      // words.
      if (start != std::string_view::npos) out.push_back(t.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(t.substr(start));
  return out;
}

// The leading name of a list title that groups may share.
std::optional<std::string> group_candidate(std::string_view title) {
  // Separators are tried in this order, not by where they occur: "Work: A - B" splits at " - " and
  // gives "Work: A".
  static constexpr std::string_view kSeparators[] = {" - ", " \u2013 ", " \u00b7 ", ": ", " / ", " | "};
  const std::string_view t = trim_white_space(title);
  for (std::string_view sep : kSeparators) {
    const size_t at = t.find(sep);
    if (at == std::string_view::npos) continue;
    const std::string_view before = trim_white_space(t.substr(0, at));
    if (!before.empty()) return std::string(before);
    // With nothing before the separator, later separators are not tried and the first word is used
    // instead. For ": Home" that word is ":", which is stripped to nothing and refused.
    break;
  }
  const std::vector<std::string_view> words = words_of(t);
  // A title of one word yields no name, so "Work" does not join "Work - A", while "Work trips"
  // does.
  if (words.size() < 2) return std::nullopt;
  std::string_view first = words.front();
  while (!first.empty() && (first.back() == ':' || first.back() == ',')) first.remove_suffix(1);
  // The length limit applies only to the first word: "A plan" gives nothing, but "A - plan" gives
  // "A".
  if (prefix_chars(first, 1) == first) return std::nullopt;  // fewer than two characters
  return std::string(first);
}

}  // namespace

// Separates two errors: text or a float is the wrong type, while -1 or 4294967296 has the right
// type but a value out of range.
json::ReadResult<uint32_t> json_number_to_u32(const json::Value& v) {
  if (v.kind() != json::Kind::UInt && v.kind() != json::Kind::Int) return err(json::invalid_type(v, "u32"));
  const auto n = non_negative(v);
  if (!n || *n > kMax) return err(json::invalid_value(v, "u32"));
  return uint32_t(*n);
}

uint32_t import_count(const json::Value* v) {
  const auto n = v ? non_negative(*v) : std::nullopt;
  // The minimum is taken in 64 bits before narrowing; otherwise 4294967296 would turn into 0.
  return n ? uint32_t(std::min<uint64_t>(*n, kMax)) : 0;
}

// The object flag lets the caller tell a value of the wrong shape from a real preview whose counts
// are all 0.
ImportCountsRead read_import_counts(const json::Value& v) {
  ImportCountsRead r;
  if (!v.is_object()) return r;
  r.object = true;
  model::ImportPreview& c = r.counts;
  c.account_lists = count_at(v, {"account", "lists"});
  c.account_tasks = count_at(v, {"account", "tasks"});
  c.new_lists = count_at(v, {"import", "lists", "new"});
  c.new_tasks = count_at(v, {"import", "tasks", "new"});
  // Updates and merges are shown as one number. Each may already be at the 32-bit limit, so the
  // sum has to saturate.
  c.updated_tasks = add_saturating(count_at(v, {"import", "tasks", "update"}), count_at(v, {"import", "tasks", "merge"}));
  c.edited_kept = count_at(v, {"import", "tasks", "edited"});
  const json::Value* has = v.find("has_data");
  // Only a JSON true sets the warning; the number 1 or the text "true" does not.
  c.overwrite_warning = has && has->is_bool() && has->as_bool();
  return r;
}

// An entry without a text code is dropped, but one without a usable count is kept with 0. Order
// and repeated codes stay as received.
std::vector<model::CodeCount> read_code_counts(const json::Value& v) {
  std::vector<model::CodeCount> out;
  if (!v.is_array()) return out;
  for (const json::Value& e : v.as_array()) {
    const json::Value* code = e.find("code");
    if (!code || !code->is_string()) continue;
    out.push_back({code->as_string(), import_count(e.find("count"))});
  }
  return out;
}

// An empty object still gives a report, with zero counts and the built-in features. Only a value
// that is not an object gives none.
std::optional<model::ImportCoverage> read_import_report(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  model::ImportCoverage r;
  model::ImportCounts& c = r.imported;
  // Pairs with kCounts by index, so a new count must be added at the same place in both arrays.
  uint32_t* const counts[] = {&c.lists, &c.tasks, &c.completed_tasks, &c.steps, &c.notes, &c.labels,
                              &c.links, &c.attachments, &c.reminders, &c.repeats, &c.starred};
  static constexpr std::string_view kCounts[] = {"lists", "tasks", "completed_tasks", "steps", "notes", "labels",
                                                 "links", "attachments", "reminders", "repeats", "starred"};
  if (const json::Value* imported = v.find("imported"))
    for (size_t k = 0; k < std::size(kCounts); ++k) *counts[k] = import_count(imported->find(kCounts[k]));
  // These four are listed for every report. Features named by the job are appended unless already
  // present, so "groups" from the job is not repeated.
  r.not_available = {"my_day", "groups", "list_themes", "manual_order"};
  if (const json::Value* na = v.find("not_available"); na && na->is_array())
    for (const json::Value& e : na->as_array())
      if (const json::Value* f = e.find("feature"); f && f->is_string())
        if (std::find(r.not_available.begin(), r.not_available.end(), f->as_string()) == r.not_available.end())
          r.not_available.push_back(f->as_string());
  r.updated_tasks = count_at(v, {"updated", "tasks"});
  r.kept_edited_tasks = count_at(v, {"kept_edited", "tasks"});
  // Adds up all members whatever their keys: {"tasks":2,"lists":1} gives 3, and a member that is
  // not a count adds 0.
  if (const json::Value* kd = v.find("kept_deleted"); kd && kd->is_object())
    for (const json::Member& m : kd->as_object()) r.kept_deleted = add_saturating(r.kept_deleted, import_count(&m.value));
  r.possible_duplicates = count_at(v, {"possible_duplicate", "count"});
  // Static because the lambda returns a reference to it. Not being an array, it reads as an empty
  // list of codes.
  static const json::Value kNull;
  auto member = [&](std::string_view key) -> const json::Value& {
    const json::Value* m = v.find(key);
    return m ? *m : kNull;
  };
  r.adjusted = read_code_counts(member("adjusted"));
  r.skipped = read_code_counts(member("skipped"));
  r.errors = read_code_counts(member("errors"));
  return r;
}

bool import_changes_syncing(const json::Value& job, const store::SyncMeta& meta) {
  const json::Value* applied = job.find("applied_seqs");
  if (!applied || !applied->is_object() || applied->as_object().empty()) return false;
  for (const json::Member& m : applied->as_object()) {
    if (m.value.kind() != json::Kind::UInt && m.value.kind() != json::Kind::Int) continue;
    // Clamps before the conversion, since a larger unsigned value would become negative and look
    // as if it had already arrived.
    const int64_t seq = m.value.kind() == json::Kind::UInt
                            ? int64_t(std::min<uint64_t>(m.value.as_uint(), uint64_t(std::numeric_limits<int64_t>::max())))
                            : m.value.as_int();
    if (meta.streams.empty() && meta.cursors.empty()) {
      if (seq > 0) return true;
      continue;
    }
    if (!meta.streams.contains(m.key) && !meta.cursors.contains(m.key)) {
      if (seq >= 1) return true;
      continue;
    }
    const auto cursor = meta.cursors.find(m.key);
    // A held stream without a cursor starts at 0. With the cursor at 40, sequence 42 is still on
    // its way; at 42 it has arrived. One such stream is enough for true.
    if ((cursor == meta.cursors.end() ? 0 : cursor->second) < seq) return true;
  }
  return false;
}

// Each task gets the first kind that fits, so an overdue task with a star appears once, as
// overdue. The pointers refer to s.tasks and are valid only while the snapshot is.
std::vector<std::pair<TodayPickKind, const TaskRow*>> import_today_picks(const ScreenSnapshot& s) {
  std::vector<std::pair<TodayPickKind, const TaskRow*>> picks;
  for (const TaskRow& r : s.tasks) {
    if (r.is_done || r.in_today) continue;
    if (r.overdue)
      picks.emplace_back(TodayPickKind::Overdue, &r);
    else if (r.due_date == s.today)
      picks.emplace_back(TodayPickKind::Due, &r);
    else if (r.reminder_day == s.today)
      picks.emplace_back(TodayPickKind::Reminder, &r);
    else if (r.is_starred)
      picks.emplace_back(TodayPickKind::Starred, &r);
  }
  // The order of kinds comes from the enumerators' values, and the stable sort keeps the
  // snapshot's order within a kind.
  stable_sort_by(picks, [](const auto& a, const auto& b) { return a.first < b.first; });
  // Cutting after the sort drops the last kinds first: 25 overdue and 10 starred tasks leave 5 of
  // the starred.
  if (picks.size() > 30) picks.resize(30);
  return picks;
}

std::vector<model::GroupSuggestion> import_group_suggestions(const std::vector<model::ImportListItem>& lists) {
  std::vector<model::GroupSuggestion> groups;
  std::unordered_map<std::string, size_t> by_name;
  for (const model::ImportListItem& l : lists) {
    if (l.group_id) continue;
    std::optional<std::string> name = group_candidate(l.title);
    if (!name) continue;
    // The key is in lower case, so "Work - A" and "work - B" meet in one group, which keeps the
    // first spelling. The stored value is the index the new group is about to get.
    const auto [it, added] = by_name.try_emplace(lower_case(*name), groups.size());
    if (added) groups.push_back({std::move(*name), {}});
    groups[it->second].list_ids.push_back(l.id);
  }
  // Groups of one list are removed only after the loop, because erasing earlier would shift the
  // indexes held in by_name.
  std::erase_if(groups, [](const model::GroupSuggestion& g) { return g.list_ids.size() < 2; });
  return groups;
}

model::Import build_import_card(const ScreenSnapshot& s, bool import_on, bool signed_in,
                                const std::optional<store::ImportState>& state, const store::SyncMeta& meta,
                                int64_t now_ms) {
  model::Import v;
  v.enabled = import_on;
  v.signed_in = signed_in;
  Phase phase = phase_of(state, import_on);
  v.phase = phase.phase;
  v.step = std::move(phase.step);
  v.cancelling = phase.cancelling;
  if (!state) return v;
  // An idle card carries no job id, which covers import switched off, a cancel in progress and a
  // result already seen.
  if (v.phase != ImportPhase::Idle) v.job_id = state->job_id;
  const json::Value* job = state->job ? &*state->job : nullptr;
  if (job) {
    v.lists_fetched = count_at(*job, {"progress", "lists_fetched"});
    v.tasks_fetched = count_at(*job, {"progress", "tasks_fetched"});
  }
  // Preview and Done come from phase_of only when the record has a job, so those cases use job
  // without a check.
  switch (v.phase) {
    case ImportPhase::Preview:
      if (const json::Value* p = job->find("preview")) {
        ImportCountsRead counts = read_import_counts(*p);
        // A preview that is not an object leaves the field unset instead of showing zeros.
        if (counts.object) v.preview = counts.counts;
      }
      break;
    case ImportPhase::Failed:
      v.error = state->error;
      // A failure read from the job's state has no stored error, so the code is taken from the
      // job.
      if (!v.error && job) v.error = store::import_job_error_code(*job);
      break;
    // Reports only whether an authorization address is stored, not the address itself.
    case ImportPhase::Consent: v.can_reopen = state->authorize_url.has_value(); break;
    case ImportPhase::Done: {
      if (const json::Value* c = job->find("coverage")) v.coverage = read_import_report(*c);
      // Takes every user list in the snapshot, not just imported ones. This has to run before the
      // suggestions, which are made from v.lists.
      for (const SnapList* l : lists_in_sidebar_order(s))
        if (l->kind == SnapListKind::User) v.lists.push_back({l->id, l->title, l->group_id});
      v.group_suggestions = import_group_suggestions(v.lists);
      for (const auto& [kind, row] : import_today_picks(s))
        v.today_picks.push_back({kind, view_task_for_row(s, *row, ListContext::always(), now_ms)});
      v.syncing = import_changes_syncing(*job, meta);
      break;
    }
    default: break;
  }
  return v;
}

}  // namespace bx::read
