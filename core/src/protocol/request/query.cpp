/*
 * Reads a Query from JSON and maps it to the key of the view it asks for. Both uses rest on
 * kQueryKinds, one row per kind generated from views.def: the reader's variants are built from its
 * names and fields, and view_key_for_query takes the view and the id member from it.
 */
#include "protocol/request/query.h"

#include <array>

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::Presence;
using json::StructDef;
using json::VariantDef;

// The order matters for the array form: ["inbox",null,true] sets since to none and only_new to
// true.
constexpr FieldDef kInbox[] = {
    field<&Query::since>("since", Presence::OptionalDefaulted),
    field<&Query::only_new>("only_new", Presence::Defaulted),
};
constexpr FieldDef kId[] = {field<&Query::id>("id")};
constexpr FieldDef kLabel[] = {field<&Query::label_id>("label_id")};
constexpr FieldDef kSearch[] = {field<&Query::text>("text")};
constexpr FieldDef kFirstRun[] = {
    field<&Query::list>("list", Presence::OptionalDefaulted),
    field<&Query::sidebar>("sidebar", Presence::Defaulted),
    field<&Query::keys>("keys", Presence::Defaulted),
};
constexpr FieldDef kListId[] = {field<&Query::list_id>("list_id")};

constexpr std::span<const FieldDef> kNoFields;

// The member of Query that becomes the view key's id, by the table's names.
constexpr std::string Query::*id_from_none = nullptr;
constexpr std::string Query::*id_from_id = &Query::id;
constexpr std::string Query::*id_from_label_id = &Query::label_id;
constexpr std::string Query::*id_from_list_id = &Query::list_id;

struct QueryKindRow {
  std::string_view name;
  StructDef content;
  ViewKind view;
  std::string Query::*id_from;
};

// A kind without fields gets an empty StructDef.
constexpr StructDef content_of(std::string_view expecting, std::span<const FieldDef> fields) {
  return fields.empty() ? StructDef{} : StructDef{expecting, fields};
}

// The enum QueryKind is generated from the same list, so a kind's number is its row here. The last
// macro argument is pasted onto id_from_ to choose one of the constants above.
constexpr QueryKindRow kQueryKinds[kQueryKindCount] = {
#define BX_VIEW(K, tag, id_member)
#define BX_QUERY(K, tag, view, fields, id_from) \
  {tag, content_of("struct variant Query::" #K, fields), ViewKind::view, id_from_##id_from},
#define BX_MODEL(T, tag)
#include "protocol/request/views.def"
};

// Assigning a whole new Query clears members left from an earlier value before the fields are
// read.
template <size_t K>
void* emplace_query(void* out) {
  auto* q = static_cast<Query*>(out);
  *q = Query{QueryKind(K)};
  return q;
}

template <size_t... K>
constexpr std::array<VariantDef, sizeof...(K)> query_variants(std::index_sequence<K...>) {
  return {VariantDef{kQueryKinds[K].name, kQueryKinds[K].content, &emplace_query<K>}...};
}

constexpr auto kQueryVariants = query_variants(std::make_index_sequence<kQueryKindCount>{});
constexpr json::UnionDef kQueryUnion{"type", "internally tagged enum Query", kQueryVariants};

}  // namespace

std::string_view query_kind_name(QueryKind k) { return kQueryKinds[size_t(k)].name; }

const json::UnionDef& json_def(Query*) { return kQueryUnion; }

json::ReadResult<Query> read_query(const json::Value& v) { return json::read_as<Query>(v); }

ViewKey view_key_for_query(const Query& q) {
  const QueryKindRow& row = kQueryKinds[size_t(q.kind)];
  // A null id_from gives an empty id, as for search. For list_task_order with list_id "L" the key
  // is the list view with id "L".
  return ViewKey::of(row.view, row.id_from ? q.*row.id_from : std::string());
}

}  // namespace bx
