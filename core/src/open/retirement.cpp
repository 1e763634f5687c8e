/*
 * Returns a fixed record: nothing to write, and three renames whose targets extend the old names.
 */
#include "open/retirement.h"

namespace bx::open {

LegacyRetirement legacy_renames() {
  return {{},
          {{"app:/data/todo.json", "app:/data/todo.json.v4.bak"},
           {"app:/data/sync.json", "app:/data/sync.json.v1.bak"},
           {"app:/data/tasks.json", "app:/data/tasks.json.bak"}}};
}

}  // namespace bx::open
