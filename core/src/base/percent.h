// Percent-encoding for the texts put into a URL: each UTF-8 byte that is
// an ASCII letter or digit, or one of the kept punctuation characters, stays;
// a space becomes "+" where a form asks for it; every other byte becomes "%"
// and two upper-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace bx {

enum class Space : bool { Percent, Plus };

std::string percent_encode(std::string_view text, std::string_view kept, Space space = Space::Percent);

}  // namespace bx
