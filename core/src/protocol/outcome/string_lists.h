// Lists of plain texts and of text pairs, as view models and effects write
// them: always arrays, empty when there are none.
#pragma once

#include <string>
#include <utility>

namespace bx {

// A pair of texts, written as a two-element array: first, then second.
using StringPair = std::pair<std::string, std::string>;

}  // namespace bx
