// The note conflicts a merge set aside (table `note_conflicts`): each is kept
// under its own id and names the row whose note it is about.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/connection.h"
#include "store/error.h"

namespace bx::store {

// One unresolved conflict: the entity ("task" or "step") and id whose note
// lost, and the losing text (none unless it is text).
struct OpenNoteConflict {
  std::string id;
  std::string entity;
  std::string entity_id;
  std::optional<std::string> loser;
  bool operator==(const OpenNoteConflict&) const = default;
};

// The unresolved conflicts in creation order. An id, entity or entity id
// that is not text is a store error.
StoreResult<std::vector<OpenNoteConflict>> read_open_note_conflicts(Connection& c);

}  // namespace bx::store
