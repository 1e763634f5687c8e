// The first upload: the local rows gathered when the user chose to bring
// them into the account (the meta's pending Upload) go to the server in one
// request. On success the server's new ids and list titles are written over
// the local rows, settings and operations in the same commit that moves the
// account to bootstrapping and leaves the upload id to acknowledge. When the
// server's account changed meanwhile, the upload is sent again against its
// new state only while nothing but the inbox is local (at most three
// checks); otherwise the user is asked again (the account goes back to
// confirm, "account_state_changed").
#pragma once

#include <string_view>

#include "json/value.h"
#include "store/sync_records.h"
#include "sync/flow.h"
#include "sync/step.h"

namespace bx::sync {

Step<StepStatus> upload_local_rows(FlowContext cx);

// The "rows" of the upload body: {"entity", "id", "fields"} per row, a
// Today entry's "added_tz" set to the time-zone name and a label's "color"
// to "default".
json::Value upload_rows_value(const std::vector<store::WireRow>& rows, std::string_view time_zone);

}  // namespace bx::sync
