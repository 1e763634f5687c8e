/*
 * Writes a view model as one tagged JSON object, driven by a union table built on first use. The
 * rows of views.def supply both the tags here and the variant's alternatives in the header, so one
 * index picks a model's tag and its member table.
 */
#include "protocol/model/view_model.h"

#include <array>
#include <type_traits>

#include "json/read.h"

namespace bx {

namespace {

using Value = decltype(ViewModel::value);

// View and query rows expand to nothing here, so the tags line up with the variant's indexes.
constexpr std::string_view kModelTags[] = {
#define BX_VIEW(K, tag, id_member)
#define BX_QUERY(K, tag, view, fields, id_from)
#define BX_MODEL(T, tag) tag,
#include "protocol/request/views.def"
};
static_assert(std::size(kModelTags) == std::variant_size_v<Value>);

// The variants' members are their records' tables; the missing view is the
// tag alone.
template <size_t I>
json::VariantDef model_variant() {
  using M = std::variant_alternative_t<I, Value>;
  // Missing needs no json_def overload, since this branch never asks for one.
  if constexpr (std::is_same_v<M, model::Missing>)
    return json::alternative<Value, I>(kModelTags[I]);
  else
    return json::alternative<Value, I>(kModelTags[I], json_def(static_cast<M*>(nullptr)));
}

template <size_t... I>
std::array<json::VariantDef, sizeof...(I)> model_variants(std::index_sequence<I...>) {
  return {model_variant<I>()...};
}

const json::UnionDef& union_def() {
  static const auto kVariants = model_variants(std::make_index_sequence<std::variant_size_v<Value>>{});
  static const json::UnionDef kDef{"type", "internally tagged enum ViewModel", kVariants,
                                   &json::variant_index<Value>};
  return kDef;
}

}  // namespace

void write_view_model(json::Writer& w, const ViewModel& v) { json::write_union(w, &v.value, union_def()); }

}  // namespace bx
