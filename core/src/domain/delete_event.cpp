/*
 * Turns the undo record of a delete into JSON and back; the reader checks the fields before it
 * builds a record, so a half-valid value gives none.
 */
#include "domain/delete_event.h"

namespace bx::domain {

json::Value local_delete_value(const DeleteEvent& e) {
  return json::Value(json::Object{{"id", json::Value(e.id)},
                                  {"root", json::Value(e.root)},
                                  {"until", json::Value(e.until)},
                                  {"queued", json::Value(e.queued)}});
}

std::optional<DeleteEvent> read_local_delete(const json::Value& v) {
  const json::Value *id, *root, *until, *queued;
  if (v.is_object()) {
    id = v.find("id");
    root = v.find("root");
    until = v.find("until");
    queued = v.find("queued");
  } else if (v.is_array() && v.as_array().size() == 4) {
    const json::Array& a = v.as_array();
    id = &a[0], root = &a[1], until = &a[2], queued = &a[3];
  } else {
    return std::nullopt;
  }
  // A pointer can be null here just in the object form, when a key is absent; the array form has
  // set all four.
  if (!id || !root || !until || !queued || !id->is_string() || !root->is_string() || !queued->is_bool())
    return std::nullopt;
  // until has had no type check yet: a value that is no 64-bit integer ends here.
  const std::optional<int64_t> u = until->get_i64();
  if (!u) return std::nullopt;
  return DeleteEvent{id->as_string(), root->as_string(), *u, queued->as_bool()};
}

}  // namespace bx::domain
