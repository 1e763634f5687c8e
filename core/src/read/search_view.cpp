/*
 * Answers a typed search from one snapshot. The text is normalised, each task is tested once
 * against its lower-cased texts, and the marked tasks are then collected twice: open ones through
 * the lists in the sidebar, completed ones through the index of done tasks. The lower-cased texts
 * are kept with the snapshot, so later searches on it only compare.
 */
#include "read/search_view.h"

#include <algorithm>

#include "base/utf8.h"
#include "read/orderings.h"
#include "read/task_list.h"
#include "read/text.h"

namespace bx::read {

namespace {

bool holds(std::string_view text, std::string_view query) { return text.find(query) != std::string_view::npos; }

// Every row's texts, lower-cased once per snapshot.
const std::vector<SearchTexts>& snapshot_texts(const ScreenSnapshot& s) {
  // The snapshot is const, but this cache behind a pointer can still be filled. call_once makes
  // simultaneous first searches wait for a single build. The texts follow s.tasks, so one index
  // serves both.
  LazySearchTexts& lazy = *s.search_texts;
  std::call_once(lazy.once, [&] {
    lazy.rows.reserve(s.tasks.size());
    for (const TaskRow& r : s.tasks) lazy.rows.push_back(search_texts_of(r));
  });
  return lazy.rows;
}

}  // namespace

std::string normalise_search(std::string_view text) { return lower_case(trim_white_space(text)); }

SearchTexts search_texts_of(const TaskRow& row) {
  SearchTexts t{lower_case(row.title), lower_case(row.note), {}, {}};
  t.steps.reserve(row.steps.size());
  for (const StepItem& step : row.steps) t.steps.push_back(lower_case(step.title));
  t.labels.reserve(row.label_names.size());
  // With the "#" in front, "#mum" finds the label Mumbai, and a lone "#" finds every row that has
  // a label.
  for (const std::string& name : row.label_names) t.labels.push_back(lower_case("#" + name));
  return t;
}

bool row_matches_search(const SearchTexts& row, std::string_view query) {
  // Needed because find() locates an empty text in any string, which would make every row match.
  if (query.empty()) return false;
  if (holds(row.title, query) || holds(row.note, query)) return true;
  const auto in = [&](const std::string& t) { return holds(t, query); };
  return std::any_of(row.steps.begin(), row.steps.end(), in) || std::any_of(row.labels.begin(), row.labels.end(), in);
}

// The views point into the row's steps, so the row must outlive the result.
std::vector<std::string_view> matching_step_titles(const TaskRow& row, const SearchTexts& texts,
                                                   std::string_view query) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < row.steps.size() && i < texts.steps.size(); ++i)
    if (holds(texts.steps[i], query)) out.push_back(row.steps[i].title);
  return out;
}

model::SearchMatch search_match_detail(const TaskRow& row, const SearchTexts& texts, std::string_view query) {
  using K = model::SearchMatch::Kind;
  if (holds(texts.title, query)) return {K::Title, {}};
  // Steps are asked before the note, unlike in row_matches_search; there the order can't change
  // the answer, here it decides which match is reported.
  if (auto steps = matching_step_titles(row, texts, query); !steps.empty()) return {K::Step, std::move(steps)};
  if (holds(texts.note, query)) return {K::Note, {}};
  // Reached without a test, so this is right only for a row that already matched.
  return {K::Label, {}};
}

model::Search build_search_view(const ScreenSnapshot& s, std::string_view text, int64_t now_ms) {
  model::Search v;
  v.query = normalise_search(text);
  if (v.query.empty()) {
    v.empty = model::SearchEmpty::Hint;
    return v;
  }
  const std::vector<SearchTexts>& texts = snapshot_texts(s);
  std::vector<char> matched(s.tasks.size());
  for (size_t i = 0; i < s.tasks.size(); ++i) matched[i] = row_matches_search(texts[i], v.query);
  auto hit = [&](uint32_t i, ListContext context) {
    return model::SearchHit{view_task_for_row(s, s.tasks[i], context, now_ms),
                            search_match_detail(s.tasks[i], texts[i], v.query)};
  };

  // An open match whose list isn't in the sidebar gets no group and so doesn't appear.
  for (const SnapList* list : lists_in_sidebar_order(s)) {
    const auto rows = s.index.by_list.find(list->id);
    if (rows == s.index.by_list.end()) continue;
    model::SearchGroup group{list->id, list->title, list->kind == SnapListKind::Inbox, {}};
    for (uint32_t i : rows->second)
      if (matched[i] && !s.tasks[i].is_done) group.hits.push_back(hit(i, ListContext::none()));
    if (!group.hits.empty()) v.groups.push_back(std::move(group));
  }

  // Completed matches come from the whole snapshot, whatever list they are in.
  std::vector<uint32_t> done;
  for (uint32_t i : s.index.done)
    if (matched[i]) done.push_back(i);
  // Tasks without a completion time count as 0 and go last.
  stable_sort_by(done, [&](uint32_t a, uint32_t b) { return completed_newest_first(&s.tasks[a], &s.tasks[b]); });
  for (uint32_t i : done) v.done.push_back(hit(i, ListContext::always()));

  if (v.groups.empty() && v.done.empty()) v.empty = model::SearchEmpty::NoMatch;
  return v;
}

}  // namespace bx::read
