/*
 * Builds the data set of a store that starts without older files, and the default objects behind
 * it. empty_project joins one inbox list to the default settings and device values. The reader of
 * older settings also starts from default_settings_values, and read_onboarding_flags serves both
 * paths: with a null pointer it gives the defaults, with an older value it keeps the usable parts,
 * and either way the same four keys come out.
 */
#include "legacy/format/project.h"

#include <algorithm>
#include <cmath>

namespace bx::legacy {

namespace {

constexpr std::string_view kOnboardingScreens[] = {"keys", "today", "lists", "details"};
constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1

}  // namespace

LegacyList legacy_inbox_list(std::string id) {
  LegacyList l;
  l.id = std::move(id);
  l.title = "Inbox";
  l.kind = "inbox";
  return l;
}

Project empty_project(ids::IdSource& ids) {
  Project p;
  p.lists.push_back(legacy_inbox_list(ids.new_entity_id()));
  p.settings = default_settings_values();
  p.device = default_device_values();
  return p;
}

json::Value default_settings_values() {
  json::Value v = json::Value::object();
  v.set("import_card_dismissed", false);
  v.set("theme", "system");
  for (const BoolSetting& s : kBoolSettings) v.set(s.key, s.default_value);
  return v;
}

json::Value default_device_values() {
  json::Value v = json::Value::object();
  v.set("inbox_seen_at", nullptr);
  v.set("onboarding", read_onboarding_flags(nullptr));
  v.set("reminder_prompt_seen", false);
  return v;
}

json::Value read_onboarding_flags(const json::Value* value) {
  const json::Value none;
  const json::Value& in = value ? *value : none;  // find() on a non-object finds nothing

  json::Value seen = json::Value::array();
  if (const json::Value* s = in.find("seen"); s && s->is_array()) {
    for (const json::Value& e : s->as_array()) {
      if (!e.is_string()) continue;
      const std::string& name = e.as_string();
      // Unknown screen names are dropped here and repeats just below, so ["today", "x", "today",
      // "keys"] becomes ["today", "keys"] in order of first appearance.
      if (std::find(std::begin(kOnboardingScreens), std::end(kOnboardingScreens), name) ==
          std::end(kOnboardingScreens))
        continue;
      const auto& have = seen.as_array();
      if (std::find(have.begin(), have.end(), json::Value(name)) == have.end()) seen.push_back(name);
    }
  }

  int64_t tasks_added = 0;
  if (const json::Value* t = in.find("tasks_added"); t && t->is_number()) {
    const double d = *t->get_f64();
    // The upper bound must be tested before the cast, because converting a double beyond the int64
    // range is undefined. 3.0 is stored as 3, while 2.5, -1 and NaN leave the count at 0.
    if (d > 0 && d <= kMaxSafeInteger && d == std::trunc(d)) tasks_added = int64_t(d);
  }

  const auto is_true = [&](std::string_view key) {
    const json::Value* m = in.find(key);
    return m && m->is_bool() && m->as_bool();
  };

  json::Value out = json::Value::object();
  out.set("seen", std::move(seen));
  out.set("tasks_added", tasks_added);
  out.set("sync_dismissed", is_true("sync_dismissed"));
  out.set("replay", is_true("replay"));
  return out;
}

}  // namespace bx::legacy
