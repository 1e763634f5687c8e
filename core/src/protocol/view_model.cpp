#include "protocol/view_model.h"

namespace bx {

void write_view_model(json::Writer& w, const ViewModel&) {
  w.begin_object();
  w.end_object();
}

}  // namespace bx
