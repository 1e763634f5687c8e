/*
 * Turns a store error into its display text, and wraps that same text as a domain error for
 * requests.
 */
#include "store/error.h"

namespace bx::store {

std::string fmt_store_error(const StoreError& e) {
  switch (e.kind()) {
    case StoreError::Kind::Sqlite: return "sqlite: " + e.detail();
    case StoreError::Kind::BadFormat: return "bad format: " + e.detail();
    case StoreError::Kind::Position: return "position: " + e.detail();
    case StoreError::Kind::NotReady: return "storage not ready";
  }
  // Reached only if the kind holds a value outside the enum.
  return "storage not ready";
}

}  // namespace bx::store

namespace bx::store {

DomainError store_error_to_domain(const StoreError& e) { return DomainError::store(fmt_store_error(e)); }

}  // namespace bx::store
