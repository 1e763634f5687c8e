// Readers of the older data files: "todo.json" (formats 2, 3 and 4, read by
// one set of rules) and the still older "tasks.json". Both are tolerant:
// apart from the shape checks below, a missing or mistyped member takes its
// default.
#pragma once

#include <string_view>
#include <vector>

#include "ids/id_source.h"
#include "json/value.h"
#include "legacy/format/project.h"
#include "store/error.h"

namespace bx::legacy {

// The parsed "todo.json". Refused with BadFormat "todo.json is not format 2,
// 3 or 4" unless "version" is a number equal to 2, 3 or 4 and "lists" and
// "tasks" are arrays. `ids` only makes the inbox when no list is one.
store::StoreResult<Project> read_todo_json(const json::Value& doc, ids::IdSource& ids);

// The parsed "tasks.json": an array of {id, title, done}, all put into a new
// inbox and, when `today` is date-shaped, on that day's Today plan. Refused
// with BadFormat "tasks.json is not a list" unless it is an array.
store::StoreResult<Project> read_tasks_json(const json::Value& doc, std::string_view today,
                                            ids::IdSource& ids);

// Array readers that skip the elements they cannot use (null pointer or a
// non-array: none).
std::vector<LegacyLink> read_legacy_links(const json::Value* member);
std::vector<TodayEntry> read_today_entries(const json::Value* member);
std::vector<SortPref> read_sort_prefs(const json::Value* member);

}  // namespace bx::legacy
