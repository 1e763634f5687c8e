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

struct ViewModel {
  std::variant<model::Home, model::List, model::ListTaskOrder, model::Suggestions, model::Search, model::Task,
               model::Settings, model::Sync, model::FirstRun, model::Import, model::Agents, model::ListSharing,
               model::JoinPreview, model::Export, model::Missing>
      value;
  std::shared_ptr<const void> keep;
};

void write_view_model(json::Writer& w, const ViewModel& v);

}  // namespace bx
