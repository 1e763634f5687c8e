// Outcome: what a request that can change data did: the views it changed,
// the effects the JavaScript side must perform, and the id it created.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "protocol/view_key.h"

namespace bx {

struct Outcome {
  std::vector<ViewKey> changed;  // in collection order, each view once
  std::optional<std::string> created;
};

// {"changed":[...],"effects":[...],"created":...}
void write_outcome(json::Writer& w, const Outcome& o);
json::Value outcome_to_value(const Outcome& o);

}  // namespace bx
