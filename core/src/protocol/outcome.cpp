#include "protocol/outcome.h"

namespace bx {

void write_outcome(json::Writer& w, const Outcome& o) {
  w.begin_object();
  w.key("changed");
  w.begin_array();
  for (const ViewKey& k : o.changed) write_view_key(w, k);
  w.end_array();
  w.key("effects");
  w.begin_array();
  w.end_array();
  w.key("created");
  if (o.created) w.string(*o.created); else w.null();
  w.end_object();
}

json::Value outcome_to_value(const Outcome& o) {
  json::Value v = json::Value::object();
  json::Value changed = json::Value::array();
  for (const ViewKey& k : o.changed) changed.push_back(view_key_to_value(k));
  v.set("changed", std::move(changed));
  v.set("effects", json::Value::array());
  v.set("created", o.created ? json::Value(*o.created) : json::Value());
  return v;
}

}  // namespace bx
