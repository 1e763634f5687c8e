// Query: asks the engine to build the view model of one screen. Read only;
// the engine never writes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/fwd.h"
#include "protocol/request/view_key.h"

namespace bx {

// The kinds in the order of the views table (views.def), their wire order.
enum class QueryKind : uint8_t {
#define BX_VIEW(K, tag, id_member)
#define BX_QUERY(K, tag, view, fields, id_from) K,
#define BX_MODEL(T, tag)
#include "protocol/request/views.def"
};
inline constexpr size_t kQueryKindCount = 0
#define BX_VIEW(K, tag, id_member)
#define BX_QUERY(K, tag, view, fields, id_from) +1
#define BX_MODEL(T, tag)
#include "protocol/request/views.def"
    ;

struct Query {
  QueryKind kind = QueryKind::Home;
  std::string id;        // list, task
  std::string label_id;  // label
  std::string list_id;   // list_sharing, list_task_order
  std::string text;      // search
  // inbox
  std::optional<int64_t> since;
  bool only_new = false;
  // first_run
  std::optional<std::string> list;
  bool sidebar = false;
  bool keys = false;

  static Query of(QueryKind k) { return Query{k}; }
  bool operator==(const Query&) const = default;
};

std::string_view query_kind_name(QueryKind k);

const json::UnionDef& json_def(Query*);
json::ReadResult<Query> read_query(const json::Value& v);

// The key of the view built for a query: the kind of the same name, except
// that list and list_task_order name the list view and label copies
// label_id into id; the other members are dropped.
ViewKey view_key_for_query(const Query& q);

}  // namespace bx
