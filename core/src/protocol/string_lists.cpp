/*
 * Writes a key together with its array, so the caller must have an object open and must not write
 * the key itself.
 */
#include "protocol/string_lists.h"

namespace bx {

void write_string_list(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

void write_string_pairs(json::Writer& w, std::string_view key, const std::vector<StringPair>& pairs) {
  w.key(key);
  w.begin_array();
  for (const StringPair& p : pairs) {
    w.begin_array();
    w.string(p.first);
    w.string(p.second);
    w.end_array();
  }
  w.end_array();
}

}  // namespace bx
