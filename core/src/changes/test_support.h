// Helper shared by the tests of changed views: view keys as words.
#pragma once

#include <string>
#include <vector>

#include "protocol/request/view_key.h"

namespace bx::changes::testing {

// "kind" / "kind:id" words joined by spaces.
inline std::string names(const std::vector<ViewKey>& ks) {
  std::string s;
  for (const ViewKey& k : ks) {
    if (!s.empty()) s += ' ';
    s += view_kind_name(k.kind);
    if (!k.id.empty()) s += ":" + k.id;
  }
  return s;
}

}  // namespace bx::changes::testing
