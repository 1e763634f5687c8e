// The web addresses that links may hold, whoever writes them: a command, a
// server change or an older data file. The readers show a link only when its
// address passes the same test, so an accepted link is always one the task
// rows show.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace bx::store {

inline constexpr size_t kLinkUrlMaxUtf16 = 2000;

// The text unchanged when it is an acceptable address: "http://" or
// "https://" (the scheme in any ASCII case), something after it, no Unicode
// white space after it, and at most 2000 UTF-16 code units in all; the
// empty text for anything else, a value that is no JSON text included.
std::string normalize_link_url(const json::Value* value);
bool is_link_url(std::string_view text);

}  // namespace bx::store
