// The outcome being built: what one command, HTTP answer or opening did,
// collected by every handler it passes through. Only the changed views, the
// effects and the created id reach the reply; the rest steers the
// after-command pump.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/outcome/effect.h"
#include "protocol/outcome/outcome.h"
#include "protocol/request/view_key.h"

namespace bx::changes {

// How a sync session that ended during the request ended.
struct SyncReport {
  uint64_t session = 0;
  bool ok = false;
};

struct OutcomeBuilder {
  std::vector<ViewKey> changed;  // each view once, in the order first added
  std::vector<Effect> effects;
  std::optional<std::string> created;
  std::optional<SyncReport> sync_report;
  bool replan_reminders = false;    // plan reminders even if nothing but sync changed
  bool local_data_changed = false;  // the request changed local data
  bool woke = false;                // the wake command ran the timed work

  // The reply's part; naming `sync` names `settings` too.
  Outcome finish() &&;
};

// Adds the key unless an equal key is already listed. The list is searched
// linearly: replies hold a few dozen keys at most.
void push_changed_view(OutcomeBuilder& o, ViewKey key);
void push_changed_views(OutcomeBuilder& o, std::span<const ViewKey> keys);
// The same for the view of that kind and id.
void push_changed_view(OutcomeBuilder& o, ViewKind kind, std::string_view id = {});

// Marks everything for reload: today, lists, then the reload list.
void mark_reload(OutcomeBuilder& o);

// home .. any_task: the views that depend on the local day.
std::span<const ViewKey> date_views();
// The date views followed by lists and settings: everything a full reload marks.
std::span<const ViewKey> date_view_codes();

// The views to reload after a synced setting or a device value changed (for
// the latter, those of its row in store/device_keys.h).
std::vector<ViewKey> views_for_setting_key(std::string_view key);
std::vector<ViewKey> views_for_device_key(std::string_view key);

}  // namespace bx::changes
