// Settings commands. Account-wide preferences live in `settings`; some of
// them also travel to the server as synced settings (entities of kind
// `setting`, whose ids and last known versions the device record
// "sync.settings" keeps by name). Preferences of this machine live in
// `device`. Every write is a statement of the command's outcome, every
// change for the server an OpChange of it. The handlers (set_setting,
// set_sort, set_device_setting, dismiss_plan_prompt, add_recent_search,
// clear_recent_searches) are the `handle` overloads of domain/handlers.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "json/value.h"

namespace bx::domain {

// Sets (with `by`) or clears the list's own sort.
Status set_list_sort(DomainCtx& ctx, DomainOutcome& outcome, std::string_view list_id, std::optional<std::string> by,
                     bool reverse);
// The change of one synced setting for the server: a creation the first
// time this device changes it, a change of the same entity after that.
Status write_settings_rows(DomainCtx& ctx, DomainOutcome& outcome, std::string_view name, json::Value value);
// "HH:MM", 00:00 to 23:59.
bool is_valid_time_of_day(std::string_view text);

// The stored value of a setting; null when it is not stored.
DomainResult<json::Value> read_setting(DomainCtx& ctx, std::string_view name);

}  // namespace bx::domain
