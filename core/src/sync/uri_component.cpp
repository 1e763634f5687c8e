/*
 * Names for percent_encode the marks that stay beside letters and digits.
 */
#include "sync/uri_component.h"

#include "base/percent.h"

namespace bx::sync {

std::string encode_uri_component(std::string_view text) { return percent_encode(text, "!'()*-._~"); }

}  // namespace bx::sync
