// The note conflicts a merge set aside (table `note_conflicts`): each is kept
// under its own id and names the row whose note it is about.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/connection.h"
#include "store/error.h"

namespace bx::store {

// The entity name and id of the row a conflict is about.
struct ConflictSubject {
  std::string entity;
  std::string entity_id;
  bool operator==(const ConflictSubject&) const = default;
};

// None when no conflict has the id, or its entity columns hold no texts.
StoreResult<std::optional<ConflictSubject>> note_conflict_subject(Connection& c, std::string_view id);

}  // namespace bx::store
