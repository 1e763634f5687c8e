// The rows of a day's Today plan in one query, with only the columns the
// plan shows: each live entry of the day, joined with the live task it
// names and with every live step of that task, a result row per step. The
// widget reads it whenever it cannot follow a commit, so it reads no column
// the plan does not show and makes no field map of a row.
#pragma once

#include <string_view>

#include "store/connection.h"
#include "store/error.h"

namespace bx::store {

// The places of the columns. The task's are NULL when the entry names no
// live task, the step's when the task has no live step; decode each as the
// row reader decodes its catalogue column.
enum PlanColumn : int {
  kPlanEntryId,
  kPlanEntryTask,      // task_id, text
  kPlanEntryPosition,  // text
  kPlanTaskId,
  kPlanTaskList,       // list_id, text
  kPlanTaskTitle,      // text
  kPlanTaskDone,       // is_done, bool
  kPlanTaskStarred,    // is_starred, bool
  kPlanTaskDue,        // due_date, text
  kPlanTaskCompleted,  // completed_at, text
  kPlanStepId,
  kPlanStepDone,  // is_done, bool
};

// The live entries of the day (local_date equal to it), in no set order.
StoreResult<Query> query_plan_rows(Connection& c, std::string_view day);
// The same columns for the live task with the id and its live steps, the
// entry's columns NULL: a task that joins a plan already read.
StoreResult<Query> query_plan_task(Connection& c, std::string_view task_id);

template <class F>
StoreStatus for_each_plan_row(Connection& c, std::string_view day, F&& fn) {
  auto q = query_plan_rows(c, day);
  if (!q) return err(std::move(q).error());
  return for_each_row(*q, std::forward<F>(fn));
}
template <class F>
StoreStatus for_each_plan_task_row(Connection& c, std::string_view task_id, F&& fn) {
  auto q = query_plan_task(c, task_id);
  if (!q) return err(std::move(q).error());
  return for_each_row(*q, std::forward<F>(fn));
}

}  // namespace bx::store
