// The domain's Result types, and store results turned into them (early
// returns are BX_TRY and BX_LET of base/result.h).
#pragma once

#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "store/error.h"

namespace bx::domain {

using Status = Result<void, DomainError>;
template <class T>
using DomainResult = Result<T, DomainError>;

// A store result with its failure as DomainError Store.
template <class T>
DomainResult<T> from_store(store::StoreResult<T> r) {
  if (!r) return err(store::store_error_to_domain(r.error()));
  return std::move(*r);
}
inline Status from_store(store::StoreStatus r) {
  if (!r) return err(store::store_error_to_domain(r.error()));
  return Ok{};
}

}  // namespace bx::domain
