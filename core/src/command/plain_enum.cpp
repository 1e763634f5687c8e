/*
 * Matches a JSON string or single-key object against a list of names and returns the index, which
 * the enum reader casts straight to an enumerator.
 */
#include "command/plain_enum.h"

namespace bx {

json::ReadResult<size_t> read_plain_enum_value(const json::Value& v,
                                               std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name) -> json::ReadResult<size_t> {
    // With duplicate names the first match wins; case must match exactly.
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return k;
    return err(json::unknown_variant(name, names));
  };
  if (v.is_string()) return lookup(v.as_string());
  if (!v.is_object()) return err(json::invalid_type(v, "string or map"));
  const json::Object& members = v.as_object();
  // Rejects {} too, so members[0] below exists.
  if (members.size() != 1) return err(json::invalid_value(v, "map with a single key"));
  // The name is judged before the payload: an unknown name wins over a bad payload.
  auto k = lookup(members[0].key);
  if (!k) return k;
  const json::Value& payload = members[0].value;
  // {"a": null} and {"a": {}} read like "a"; {"a": []} and {"a": {"x": 1}} fail.
  const bool unit = payload.is_null() || (payload.is_object() && payload.as_object().empty());
  if (!unit) return err(json::invalid_type(payload, "unit"));
  return k;
}

}  // namespace bx
