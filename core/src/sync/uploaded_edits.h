// Edits made before the first download ended were made on the uploaded
// values, but recorded without their versions, which the server makes only
// when it takes the upload: the row holds the value each field they write
// had, with version 0 (store/uploaded_values.h). The first page that brings
// such a row settles it, whichever download it belongs to (the first
// snapshot, the older rows for a task completed long ago, a list's history,
// a pull): where the server still has that value, the edits take the
// server's version of the field as their base and win when pushed; where
// another device changed it meanwhile, they keep none and meet that change
// as a conflict. Either way the version-0 entries of the fields the page
// brings are dropped, before the merge holds the server's own. A row removed
// here whole (a task's label, its Today entry) holds nothing: its removal
// was made on the live row, so a page that brings the row live bases it.
// Until then the row's operations are not pushed (store_load_push).
#pragma once

#include <span>

#include "store/remote_change.h"
#include "store/working_set.h"

namespace bx::sync {

void base_uploaded_edits(store::WorkingSet& set, std::span<const store::RemoteChange> changes);

}  // namespace bx::sync
