// ViewKey: the name of one view. Replies list the views a command changed by
// their keys, a returned model carries its key, and a `view` request asks for
// a view by key. Four kinds carry an id; two keys name the same view when
// their kinds and ids are equal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/fwd.h"

namespace bx {

// The kinds in the order of the views table (views.def), their wire order.
enum class ViewKind : uint8_t {
#define BX_VIEW(K, tag, id_member) K,
#define BX_QUERY(K, tag, view, fields, id_from)
#define BX_MODEL(T, tag)
#include "protocol/request/views.def"
};
inline constexpr size_t kViewKindCount = 0
#define BX_VIEW(K, tag, id_member) +1
#define BX_QUERY(K, tag, view, fields, id_from)
#define BX_MODEL(T, tag)
#include "protocol/request/views.def"
    ;

struct ViewKey {
  ViewKind kind = ViewKind::Today;
  std::string id;  // list, task and label: `id`; list_sharing: `list_id`

  static ViewKey of(ViewKind k, std::string id = {}) { return {k, std::move(id)}; }
  bool operator==(const ViewKey&) const = default;
};

// The snake_case tag of a kind.
std::string_view view_kind_name(ViewKind k);
// Whether the kind carries an id.
bool view_kind_has_id(ViewKind k);

const json::UnionDef& json_def(ViewKey*);
json::ReadResult<ViewKey> read_view_key(const json::Value& v);

// {"type":...} followed by "id" (or "list_id" for list_sharing) when it has one.
void write_view_key(json::Writer& w, const ViewKey& key);

}  // namespace bx
