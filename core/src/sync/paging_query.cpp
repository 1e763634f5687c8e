/*
 * An empty cursor still yields "&after="; leaving out the parameter takes a nullopt.
 */
#include "sync/paging_query.h"

#include "sync/uri_component.h"

namespace bx::sync {

std::string paging_query(std::optional<std::string_view> after) {
  std::string q = "limit=" + std::to_string(kPageLimit);
  if (after) q += "&after=" + encode_uri_component(*after);
  return q;
}

}  // namespace bx::sync
