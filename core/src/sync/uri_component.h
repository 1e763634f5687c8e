// Percent-encoding of the texts that the pull and snapshot requests put into
// a URL query.
#pragma once

#include <string>
#include <string_view>

namespace bx::sync {

// Byte by byte: ASCII letters, digits and ! ' ( ) * - . _ ~ stay; every other
// byte becomes "%" and two upper-case hexadecimal digits.
std::string encode_uri_component(std::string_view text);

}  // namespace bx::sync
