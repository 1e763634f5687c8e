// The query string of one page of a snapshot or history download.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bx::sync {

inline constexpr size_t kPageLimit = 500;

// "limit=500", with "&after={cursor}" (URI-component encoded) when a cursor
// is given.
std::string paging_query(std::optional<std::string_view> after);

}  // namespace bx::sync
