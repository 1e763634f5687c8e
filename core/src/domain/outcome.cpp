/*
 * Queues the statement for a setting or device value and, in the same call, the views to refresh;
 * a device write also lists its key, while a setting write does not.
 */
#include "domain/outcome.h"

#include "changes/outcome_builder.h"
#include "store/key_values.h"

namespace bx::domain {

void DomainOutcome::put_setting(std::string_view key, const json::Value& value) {
  statements.push_back(store::put_setting(key, value));
  for (ViewKey& k : changes::views_for_setting_key(key)) changed.push_back(std::move(k));
}

void DomainOutcome::put_device_value(std::string_view key, const json::Value& value) {
  statements.push_back(store::put_device_value(key, value));
  device_keys.emplace_back(key);
  for (ViewKey& k : changes::views_for_device_key(key)) changed.push_back(std::move(k));
}

}  // namespace bx::domain
