// ViewModel: the model of one screen, written as an object whose first
// member "type" names the variant. Task rows inside a model are views into
// the records it was built from; `keep` holds those records alive until the
// model is written.
#pragma once

#include <memory>
#include <variant>

#include "json/fwd.h"
#include "protocol/model/home_model.h"
#include "protocol/model/import_export_model.h"
#include "protocol/model/connection_models.h"
#include "protocol/model/settings_model.h"
#include "protocol/model/task_list_model.h"
#include "protocol/model/task_views_model.h"

namespace bx {

namespace model {

// A list of types that grows one at a time, so that the views table can
// name the variant's alternatives row by row.
template <class... T>
struct Alternatives {
  template <class U>
  using add = Alternatives<T..., U>;
  using variant = std::variant<T...>;
};

// The models in the order of the views table (views.def).
using ViewModelAlternatives = Alternatives<>
#define BX_VIEW(K, tag, id_member)
#define BX_QUERY(K, tag, view, fields, id_from)
#define BX_MODEL(T, tag) ::add<model::T>
#include "protocol/request/views.def"
    ;

}  // namespace model

struct ViewModel {
  model::ViewModelAlternatives::variant value;
  std::shared_ptr<const void> keep;
};

void write_view_model(json::Writer& w, const ViewModel& v);

}  // namespace bx
