// The settings view (every synced and device setting with the account
// summary) and the first-run view (empty states, tips and offers), from the
// snapshot alone.
#pragma once

#include <optional>
#include <string>

#include "protocol/model/settings_model.h"
#include "read/snapshot.h"

namespace bx::read {

// The offer to sign in and synchronise: an anonymous account that has added
// at least five tasks, still has one, and has not dismissed the offer.
bool sync_offer(const ScreenSnapshot& s, AccountState state);

model::Settings build_settings_view(const ScreenSnapshot& s, const AccountStatus& account, bool import_on,
                                    bool offer);

// The first-run query's fields: the sidebar is visible, the list shown (its
// key), keyboard shortcuts can be offered.
struct FirstRunArgs {
  bool sidebar = false;
  std::optional<std::string> list;
  bool keys = false;
};

// The one tip to offer now; never one already seen.
std::optional<Tip> first_run_offer(const ScreenSnapshot& s, const FirstRunArgs& args);

model::FirstRun build_first_run_view(const ScreenSnapshot& s, bool import_on, AccountState state,
                                     const FirstRunArgs& args);

}  // namespace bx::read
