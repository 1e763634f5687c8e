// Lists of plain texts and of text pairs, as view models and effects write
// them: always arrays, empty when there are none.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.h"

namespace bx {

// A pair of texts, written as a two-element array: first, then second.
using StringPair = std::pair<std::string, std::string>;

// "key":["a","b"]
void write_string_list(json::Writer& w, std::string_view key, const std::vector<std::string>& list);
// "key":[["a","b"],["c","d"]]
void write_string_pairs(json::Writer& w, std::string_view key, const std::vector<StringPair>& pairs);

}  // namespace bx
