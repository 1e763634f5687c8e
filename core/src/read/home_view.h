// The home view: the sidebar, built from the snapshot alone. Its counts come
// from the snapshot's row index, so building it costs the lists and labels,
// not the tasks.
#pragma once

#include "protocol/model/home_model.h"
#include "read/snapshot.h"

namespace bx::read {

model::Home build_home_view(const ScreenSnapshot& s);

}  // namespace bx::read
