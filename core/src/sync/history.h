// Older completed rows, which a full snapshot leaves out: the background
// tier (every list's completed tasks older than the snapshot's 31 days,
// downloaded page by page after the first sync) and one list's history page
// at a time when the user asks for it (`load_older`). Each page is applied
// directly, its paging position committed with its rows, so an interrupted
// download goes on where it stopped. A page that does not read (read_page,
// sync/snapshot.h) fails the step ("unavailable") and moves no position: it
// never marks the tier or a list's history done.
#pragma once

#include <optional>
#include <string>

#include "json/value.h"
#include "sync/flow.h"
#include "sync/step.h"

namespace bx::sync {

inline constexpr uint32_t kHistoryPageLimit = 100;
inline constexpr uint32_t kMaxTierPasses = 100000;
// The history cursor of a list whose history is complete.
inline constexpr std::string_view kHistoryDone = "done";

// POST "/v2/history" for the list's next page (none once "done").
Step<StepStatus> load_history_page(FlowContext cx, std::string list_id);

// Pages of the older tier until it is done: the tier is created (POST
// "/v2/snapshots" wanting "older_done") when it has no token, and again
// when the server let it expire (at most twice per flow, then
// "snapshot_expired") or does not know it (as the session's snapshot budget
// allows, sync/flow.h). A create answer without a token fails the step.
Step<StepStatus> load_older_tier(FlowContext cx);

// One page of rows applied with the metadata (and so the page's position).
StepStatus apply_snapshot_page(FlowContext cx, const json::Value& body, bool older_rows);

}  // namespace bx::sync
