/*
 * Writes an outcome as one JSON object, or returns the same content as a parsed value.
 */
#include "protocol/outcome.h"

#include "json/scanner.h"

namespace bx {

void write_outcome(json::Writer& w, const Outcome& o) {
  w.begin_object();
  w.key("changed");
  w.begin_array();
  for (const ViewKey& k : o.changed) write_view_key(w, k);
  w.end_array();
  w.key("effects");
  w.begin_array();
  for (const Effect& e : o.effects) write_effect(w, e);
  w.end_array();
  w.string_or_null_member("created", o.created);
  w.end_object();
}

json::Value outcome_to_value(const Outcome& o) {
  json::Writer w;
  write_outcome(w, o);
  // Parsing the written text keeps write_outcome the single definition of the shape.
  return std::move(json::parse_value(w.text())).value();
}

}  // namespace bx
