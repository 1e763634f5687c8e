#include "store/plan_rows.h"

namespace bx::store {

namespace {

// The task's and the step's columns, in PlanColumn order from kPlanTaskId.
#define BX_PLAN_TASK_COLUMNS \
  "t.id, t.list_id, t.title, t.is_done, t.is_starred, t.due_date, t.completed_at, s.id, s.is_done"
#define BX_PLAN_STEPS "LEFT JOIN steps s ON s.task_id = t.id AND s.deleted_at IS NULL "

// The entries through their index by day, the tasks by id, the steps
// through their index by task.
constexpr char kPlanRows[] =
    "SELECT e.id, e.task_id, e.position, " BX_PLAN_TASK_COLUMNS
    " FROM today_entries e LEFT JOIN tasks t ON t.id = e.task_id AND t.deleted_at IS NULL " BX_PLAN_STEPS
    "WHERE e.deleted_at IS NULL AND e.local_date = ?1";
constexpr char kPlanTask[] = "SELECT NULL, NULL, NULL, " BX_PLAN_TASK_COLUMNS " FROM tasks t " BX_PLAN_STEPS
                             "WHERE t.deleted_at IS NULL AND t.id = ?1";

#undef BX_PLAN_TASK_COLUMNS
#undef BX_PLAN_STEPS

StoreResult<Query> query_with(Connection& c, std::string_view sql, std::string_view value) {
  const SqlValue params[] = {SqlValue::text(std::string(value))};
  return c.query(sql, params);
}

}  // namespace

StoreResult<Query> query_plan_rows(Connection& c, std::string_view day) { return query_with(c, kPlanRows, day); }

StoreResult<Query> query_plan_task(Connection& c, std::string_view task_id) {
  return query_with(c, kPlanTask, task_id);
}

}  // namespace bx::store
