#include "changes/outcome_builder.h"

#include <algorithm>

#include "store/device_keys.h"

namespace bx::changes {

namespace {

using K = ViewKind;

const ViewKey kDateViewCodes[] = {
    ViewKey::of(K::Home),      ViewKey::of(K::Today),    ViewKey::of(K::Suggestions),
    ViewKey::of(K::Important), ViewKey::of(K::Planned),  ViewKey::of(K::Assigned),
    ViewKey::of(K::All),       ViewKey::of(K::Completed), ViewKey::of(K::Inbox),
    ViewKey::of(K::Search),    ViewKey::of(K::FirstRun), ViewKey::of(K::AnyList),
    ViewKey::of(K::AnyLabel),  ViewKey::of(K::AnyTask),  ViewKey::of(K::Lists),
    ViewKey::of(K::Settings),
};
constexpr size_t kDateViewCount = 14;

std::vector<ViewKey> keys(std::initializer_list<ViewKind> kinds) {
  std::vector<ViewKey> out;
  out.reserve(kinds.size());
  for (ViewKind k : kinds) out.push_back(ViewKey::of(k));
  return out;
}

}  // namespace

Outcome OutcomeBuilder::finish() && {
  // The settings screen shows the account summary of the sync screen (state,
  // last sync, pending changes). Added here, after the pump, so that an
  // exchange that changed only the sync screen plans no reminders.
  if (std::find(changed.begin(), changed.end(), ViewKey::of(K::Sync)) != changed.end())
    push_changed_view(*this, ViewKey::of(K::Settings));
  return Outcome{std::move(changed), std::move(effects), std::move(created)};
}

void push_changed_view(OutcomeBuilder& o, ViewKey key) {
  if (std::find(o.changed.begin(), o.changed.end(), key) == o.changed.end())
    o.changed.push_back(std::move(key));
}

void push_changed_view(OutcomeBuilder& o, ViewKind kind, std::string_view id) {
  push_changed_view(o, ViewKey::of(kind, std::string(id)));
}

void push_changed_views(OutcomeBuilder& o, std::span<const ViewKey> ks) {
  for (const ViewKey& k : ks) push_changed_view(o, k);
}

void mark_reload(OutcomeBuilder& o) {
  o.replan_reminders = true;
  o.local_data_changed = true;
  push_changed_view(o, ViewKey::of(K::Today));
  push_changed_view(o, ViewKey::of(K::Lists));
  push_changed_views(o, date_view_codes());
}

std::span<const ViewKey> date_views() { return {kDateViewCodes, kDateViewCount}; }
std::span<const ViewKey> date_view_codes() { return kDateViewCodes; }

std::vector<ViewKey> views_for_setting_key(std::string_view key) {
  std::vector<ViewKey> out = keys({K::Settings});
  auto add = [&](std::initializer_list<ViewKind> more) {
    for (ViewKind k : more) out.push_back(ViewKey::of(k));
  };
  // Every view ordered by the sorts or by the star: the lists' views, the
  // labels', and the smart lists but Completed (whose order is its own).
  if (key == "sorts" || key.rfind("sort/", 0) == 0) {
    add({K::Today, K::Important, K::All, K::Inbox, K::AnyList, K::AnyLabel, K::Assigned});
  } else if (key == "star_to_top") {
    add({K::Today, K::Important, K::All, K::Inbox, K::AnyList, K::AnyLabel, K::Planned, K::Assigned});
  } else if (key == "show_all" || key == "smart_lists" || key == "show_planned" || key == "show_important") {
    add({K::Home});
  } else if (key == "import_card_dismissed") {
    add({K::Today, K::FirstRun});
  }
  return out;
}

std::vector<ViewKey> views_for_device_key(std::string_view key) {
  std::vector<ViewKey> out;
  if (const store::DeviceKeyRow* row = store::find_device_key(key))
    for (ViewKind k : row->views.kinds()) out.push_back(ViewKey::of(k));
  return out;
}

}  // namespace bx::changes
