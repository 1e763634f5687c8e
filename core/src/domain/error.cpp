/*
 * Maps each error kind to its name, code and message through one table. Kinds that carry text
 * report the text held by the error, the others the fixed message of their row.
 */
#include "domain/error.h"

#include "json/text.h"

namespace bx::domain {

namespace {

struct KindRow {
  std::string_view name, code, message;
  bool carries_text;
};

// The rows follow the order of DomainError::Kind, since row() indexes by the kind's number without
// a bounds check.
constexpr KindRow kKinds[] = {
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

const KindRow& row(DomainError::Kind k) { return kKinds[size_t(k)]; }

}  // namespace

// Empty for the kinds that carry text, such as NotFound, whose message is only in the error
// itself.
std::string_view domain_error_message(DomainError::Kind kind) { return row(kind).message; }

// Takes the error by value so that its text can be moved out. NotFound with the text "gone" gives
// not_found and "gone"; UndoExpired gives its fixed message whatever its text holds.
ErrorPair domain_error_code(DomainError e) {
  const KindRow& r = row(e.kind);
  return {std::string(r.code), r.carries_text ? std::move(e.text) : std::string(r.message)};
}

DomainError store_error_to_domain(const store::StoreError& e) {
  return DomainError::store(store::fmt_store_error(e));
}

std::string debug_text(const DomainError& e) {
  const KindRow& r = row(e.kind);
  std::string s(r.name);
  if (r.carries_text) {
    s.push_back('(');
    json::append_debug_quoted(s, e.text);
    s.push_back(')');
  }
  return s;
}

}  // namespace bx::domain
