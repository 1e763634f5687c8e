/*
 * Answers every question about a failure kind from one constant table: the accessors and the
 * reply's error pair read the same row.
 */
#include "base/error.h"

#include <cstddef>

namespace bx {

namespace {

struct ErrorKindRow {
  std::string_view name, code, message;
  bool carries_text;
};

// Indexed by the numeric value of DomainError::Kind with no bounds check, so rows must keep the
// enum's order; a new kind needs its row at the same position.
constexpr ErrorKindRow kErrorKinds[] = {
    {"Store", "store", "", true},
    {"NotFound", "not_found", "", true},
    {"Invalid", "invalid", "", true},
    {"AttachmentTooLarge", "attachment_too_large", "file exceeds 25 MB", false},
    {"AttachmentUnavailable", "attachment_unavailable", "file is unavailable", false},
    {"UndoExpired", "undo_expired", "undo period expired", false},
    {"ViewerReadOnly", "viewer_read_only", "viewers cannot edit shared list content", false},
    {"OwnerRequired", "owner_required", "only the list owner can perform this action", false},
    {"Changed", "changed", "", true},
};

const ErrorKindRow& row(DomainError::Kind k) { return kErrorKinds[size_t(k)]; }

}  // namespace

std::string_view domain_error_message(DomainError::Kind kind) { return row(kind).message; }
std::string_view domain_error_name(DomainError::Kind kind) { return row(kind).name; }
bool domain_error_carries_text(DomainError::Kind kind) { return row(kind).carries_text; }

ErrorPair domain_error_code(DomainError e) {
  const ErrorKindRow& r = row(e.kind);
  // Text set on a kind that carries none is dropped: UndoExpired gives "undo_expired" with "undo
  // period expired".
  return {std::string(r.code), r.carries_text ? std::move(e.text) : std::string(r.message)};
}

}  // namespace bx
