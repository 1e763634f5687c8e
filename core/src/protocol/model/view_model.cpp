#include "protocol/model/view_model.h"

#include "json/read.h"

namespace bx {

namespace {

using Value = decltype(ViewModel::value);

template <size_t I>
constexpr json::VariantDef view(std::string_view name) {
  using M = std::variant_alternative_t<I, Value>;
  return json::alternative<Value, I>(name, json_def(static_cast<M*>(nullptr)));
}

const json::UnionDef& union_def() {
  // The variants' members are their records' tables.
  static const json::VariantDef kVariants[] = {
      view<0>("home"),
      view<1>("list"),
      view<2>("list_task_order"),
      view<3>("suggestions"),
      view<4>("search"),
      view<5>("task"),
      view<6>("settings"),
      view<7>("sync"),
      view<8>("first_run"),
      view<9>("import"),
      view<10>("agents"),
      view<11>("list_sharing"),
      view<12>("join_preview"),
      view<13>("export"),
      json::alternative<Value, 14>("missing"),
  };
  static_assert(std::size(kVariants) == std::variant_size_v<Value>);
  static const json::UnionDef kDef{"type", "internally tagged enum ViewModel", kVariants,
                                   &json::variant_index<Value>};
  return kDef;
}

}  // namespace

void write_view_model(json::Writer& w, const ViewModel& v) { json::write_union(w, &v.value, union_def()); }

}  // namespace bx
