// The note conflicts a merge set aside (table `note_conflicts`): each is kept
// under its own id and names the row whose note it is about.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/connection.h"
#include "store/error.h"
#include "store/statement.h"

namespace bx::store {

// The entity name and id of the row a conflict is about.
struct ConflictSubject {
  std::string entity;
  std::string entity_id;
  bool operator==(const ConflictSubject&) const = default;
};

// None when no conflict has the id, or its entity columns hold no texts.
StoreResult<std::optional<ConflictSubject>> note_conflict_subject(Connection& c, std::string_view id);

// An unresolved conflict: what it is about and the note that lost.
struct NoteConflict {
  std::string entity;
  std::string entity_id;
  std::optional<std::string> loser;
};
// None when no unresolved conflict has the id. Entity columns that hold no
// text read as empty; a loser that is neither text nor NULL is BadFormat.
StoreResult<std::optional<NoteConflict>> load_open_note_conflict(Connection& c, std::string_view id);
Statement mark_note_conflict_resolved(std::string_view id);

}  // namespace bx::store
