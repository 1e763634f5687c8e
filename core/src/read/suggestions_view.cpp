/*
 * Turns the snapshot's suggested rows into the view's sections, keeping the order in which they
 * were collected.
 */
#include "read/suggestions_view.h"

#include "days/day_arith.h"
#include "read/membership.h"
#include "read/task_list.h"

namespace bx::read {

model::Suggestions build_suggestions_view(const ScreenSnapshot& s, int64_t now_ms) {
  model::Suggestions v;
  v.day = s.today;
  v.yesterday = days::add_days(s.today, -1);
  const auto pairs = collect_suggestions(s);  // by section, snapshot order within
  for (const auto& [row, section] : pairs) {
    const auto kind = model::SuggestionKind(section);
    // Comparing with the last section is enough because the pairs come sorted by section; unsorted
    // pairs would open the same section twice.
    if (v.sections.empty() || v.sections.back().kind != kind) v.sections.push_back({kind, {}});
    v.sections.back().tasks.push_back(view_task_for_row(s, *row, ListContext::always(), now_ms));
  }
  v.count = uint32_t(pairs.size());
  return v;
}

}  // namespace bx::read
