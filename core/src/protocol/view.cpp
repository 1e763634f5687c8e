#include "protocol/view.h"

namespace bx {

void write_view(json::Writer& w, const View&) {
  w.begin_object();
  w.end_object();
}

}  // namespace bx
