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

enum class ViewKind : uint8_t {
  Today, Lists, List, Task, Settings, Sync, Home, Suggestions, Important, Planned,
  Assigned, All, Completed, Inbox, Label, Search, FirstRun, Import, Agents,
  ListSharing, JoinPreview, Export, AnyList, AnyLabel, AnyTask,
};
inline constexpr size_t kViewKindCount = 25;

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
