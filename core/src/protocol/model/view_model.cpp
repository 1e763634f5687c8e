#include "protocol/model/view_model.h"

#include "json/read.h"

namespace bx {

namespace {

using Value = decltype(ViewModel::value);

const json::UnionDef& union_def() {
  // The variants' members are their records' tables.
  static const json::VariantDef kVariants[] = {
      json::alternative<Value, 0>("list", json_def(static_cast<model::List*>(nullptr))),
      json::alternative<Value, 1>("list_task_order", json_def(static_cast<model::ListTaskOrder*>(nullptr))),
      json::alternative<Value, 2>("missing"),
      json::alternative<Value, 3>("agents", json_def(static_cast<model::Agents*>(nullptr))),
      json::alternative<Value, 4>("list_sharing", json_def(static_cast<model::ListSharing*>(nullptr))),
      json::alternative<Value, 5>("join_preview", json_def(static_cast<model::JoinPreview*>(nullptr))),
  };
  static_assert(std::size(kVariants) == std::variant_size_v<Value>);
  static const json::UnionDef kDef{"type", "internally tagged enum ViewModel", kVariants,
                                   &json::variant_index<Value>};
  return kDef;
}

}  // namespace

void write_view_model(json::Writer& w, const ViewModel& v) { json::write_union(w, &v.value, union_def()); }

}  // namespace bx
