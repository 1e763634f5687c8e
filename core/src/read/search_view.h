// The search view: tasks whose title, note, step titles or label names hold
// the typed text. Texts are compared after Unicode lower-casing of the whole
// text, by a plain substring test. Open hits are grouped by list in sidebar
// order, completed hits follow newest completion first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/model/task_views_model.h"
#include "read/snapshot.h"

namespace bx::read {

// Trimmed of Unicode white space, then lower-cased.
std::string normalise_search(std::string_view text);

// The row's texts, lower-cased.
SearchTexts search_texts_of(const TaskRow& row);

// Title, note, a step title, then a label; the empty query matches nothing.
bool row_matches_search(const SearchTexts& row, std::string_view query);
// The step titles (as written) whose lower-cased text holds the query.
std::vector<std::string_view> matching_step_titles(const TaskRow& row, const SearchTexts& texts,
                                                   std::string_view query);
// Title, then steps, then note, else label.
model::SearchMatch search_match_detail(const TaskRow& row, const SearchTexts& texts, std::string_view query);

model::Search build_search_view(const ScreenSnapshot& s, std::string_view text, int64_t now_ms);

}  // namespace bx::read
