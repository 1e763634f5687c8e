/*
 * Writes a screen model as an object: its kType as "type", then whatever model::write_members adds
 * for the type that std::visit finds.
 */
#include "protocol/view_model.h"

namespace bx {

namespace model {
// Does nothing, so a model that falls to this template is written with its type alone.
template <class M>
void write_members(json::Writer&, const M&) {}
}  // namespace model

void write_view_model(json::Writer& w, const ViewModel& v) {
  std::visit(
      [&](const auto& m) {
        w.begin_object();
        w.string_member("type", m.kType);
        model::write_members(w, m);
        w.end_object();
      },
      v.value);
}

}  // namespace bx
