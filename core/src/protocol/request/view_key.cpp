/*
 * Builds the JSON description of ViewKey at compile time and looks up the names of its kinds in
 * the same table. Every BX_VIEW entry of views.def becomes a row, every row becomes a variant with
 * its tag, fields and emplace function, and the variants form the union that json_def returns.
 * Reading and writing both go through the shared json functions, so there is no parsing code here.
 */
#include "protocol/request/view_key.h"

#include <array>

#include "json/read.h"

namespace bx {

namespace {

using json::FieldDef;
using json::Presence;
using json::StructDef;
using json::VariantDef;

struct ViewKeyKindRow {
  std::string_view name;
  std::string_view id_key;     // empty: the kind carries no id
  std::string_view expecting;  // of the array form, for kinds with an id
};

// The members a key's id may stand in, by the table's names.
constexpr std::string_view id_key_none = "";
constexpr std::string_view id_key_id = "id";
constexpr std::string_view id_key_list_id = "list_id";

// BX_QUERY and BX_MODEL expand to nothing, so the rows keep the order of ViewKind and size_t(kind)
// finds its row. An id_member of list_id pastes to id_key_list_id; none gives an empty key and an
// empty expecting text.
constexpr ViewKeyKindRow kViewKeyKinds[kViewKindCount] = {
#define BX_VIEW(K, tag, id_member) \
  {tag, id_key_##id_member, id_key_##id_member.empty() ? std::string_view() : "struct variant ViewKey::" #K},
#define BX_QUERY(K, tag, view, fields, id_from)
#define BX_MODEL(T, tag)
#include "protocol/request/views.def"
};

constexpr FieldDef kIdField[] = {json::field<&ViewKey::id>(id_key_id)};
constexpr FieldDef kListIdField[] = {json::field<&ViewKey::id>(id_key_list_id)};

template <size_t K>
void* emplace_view_key(void* out) {
  // `out` must already hold a ViewKey, since it is assigned, not constructed; the assignment also
  // clears an id left from earlier use.
  auto* key = static_cast<ViewKey*>(out);
  *key = ViewKey{ViewKind(K), {}};
  return key;
}

template <size_t K>
constexpr VariantDef view_key_variant() {
  const ViewKeyKindRow& r = kViewKeyKinds[K];
  // Stays empty for a kind without an id; otherwise it views one of the static arrays above, which
  // outlive the variant.
  std::span<const FieldDef> fields;
  if (r.id_key == id_key_id) fields = kIdField;
  if (r.id_key == id_key_list_id) fields = kListIdField;
  return VariantDef{r.name, StructDef{r.expecting, fields}, &emplace_view_key<K>};
}

template <size_t... K>
constexpr std::array<VariantDef, sizeof...(K)> view_key_variants(std::index_sequence<K...>) {
  return {view_key_variant<K>()...};
}

constexpr auto kViewKeyVariants = view_key_variants(std::make_index_sequence<kViewKindCount>{});
constexpr json::UnionDef kViewKeyUnion{"type", "internally tagged enum ViewKey", kViewKeyVariants,
                                &json::kind_index<&ViewKey::kind>};

}  // namespace

std::string_view view_kind_name(ViewKind k) { return kViewKeyKinds[size_t(k)].name; }
bool view_kind_has_id(ViewKind k) { return !kViewKeyKinds[size_t(k)].id_key.empty(); }

const json::UnionDef& json_def(ViewKey*) { return kViewKeyUnion; }

json::ReadResult<ViewKey> read_view_key(const json::Value& v) { return json::read_as<ViewKey>(v); }

void write_view_key(json::Writer& w, const ViewKey& key) { json::write(w, key); }

}  // namespace bx
