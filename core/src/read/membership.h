// Which task rows belong to a view key ("today", "important", "planned",
// "assigned", "all", "inbox", a list id or a label id), in which order they
// are shown, into which planned bucket a day falls, and which tasks the
// suggestions offer. Pure functions of the snapshot.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/model/list_blocks.h"
#include "read/orderings.h"
#include "read/snapshot.h"

namespace bx::read {

bool row_matches_list_key(const TaskRow& row, std::string_view key, std::string_view inbox_id);
// "assigned": assigned to the signed-in user in a shared list; any other key
// as row_matches_list_key with the snapshot's inbox.
bool row_in_view(const ScreenSnapshot& s, const TaskRow& row, std::string_view key);

// The rows of the key (or carrying the label) whose done flag is `done`, in
// view order.
RowRefs rows_for_list_key(const ScreenSnapshot& s, std::string_view key, bool done);
RowRefs rows_with_label(const ScreenSnapshot& s, std::string_view label_id, bool done);

// None when either text is not a valid day.
DueBucket due_bucket(std::string_view day, std::string_view today, WeekStart week_start);

// Today: by Today position, then the user sort; planned: by planned day;
// others: the user sort. Then starred first when star_to_top is on.
void order_view_rows(const ScreenSnapshot& s, RowRefs& rows, std::string_view key);

// The sort in force for a key: none for "completed" and "planned"; a list's
// own sort when it parses; else the key's entry of the "sorts" setting.
std::optional<ListSort> list_sort_for(const ScreenSnapshot& s, std::string_view key);

// The suggestions' sections, in display order.
enum class SuggestionSection : uint8_t { Yesterday, Overdue, Due, Agents, Earlier };

std::optional<SuggestionSection> suggestion_section(const TaskRow& row, std::string_view today,
                                                    std::string_view yesterday);
// Every suggested row with its section, by section, snapshot order within.
std::vector<std::pair<const TaskRow*, SuggestionSection>> collect_suggestions(const ScreenSnapshot& s);

// Keeps the inbox's open assistant tasks created after `since`; does nothing
// without an instant.
void retain_new_agent_rows(RowRefs& rows, std::optional<int64_t> since, const ScreenSnapshot& s);

}  // namespace bx::read
