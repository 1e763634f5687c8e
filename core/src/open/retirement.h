// LegacyRetirement: what the host must do with the older data files once a
// store is open: texts to write (extra copies of the older formats) and the
// renames that move the older files aside. The engine never touches those
// files itself; it hands this record to the host.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bx::open {

struct LegacyRetirement {
  std::vector<std::pair<std::string, std::string>> writes;   // (path, text)
  std::vector<std::pair<std::string, std::string>> renames;  // (from, to)
  bool operator==(const LegacyRetirement&) const = default;
};

// No writes; todo.json, sync.json and tasks.json each renamed to its backup
// name. Every successful open returns at least these.
LegacyRetirement legacy_renames();

}  // namespace bx::open
