// Values of the first upload, held on their rows until a download brings
// their versions. The operations recorded while the upload was out were made
// on the uploaded values but without a base, since the server makes the
// versions only when it takes the upload: its answer holds the sent value of
// each field they write as a "~held" entry of version 0, and every field of
// the rows the first download leaves out, which edits made after it still
// find without versions (store_remap_ids). The first download that brings
// the row settles them (sync/uploaded_edits.h). Until then such an operation
// cannot be sent: it would lose to the upload's own write of the field.
#pragma once

#include <string_view>

#include "json/value.h"
#include "store/oplog.h"
#include "store/row.h"

namespace bx::store {

// A "~held" entry of version 0.
bool is_uploaded_value(const json::Value& held_entry);
// The uploaded value of the field that the row holds, or null.
const json::Value* uploaded_value(const Row& row, std::string_view field);
// The operation writes, without a base, a field whose uploaded value the row
// still holds.
bool waits_for_uploaded_base(const Op& op, const Row& row);

}  // namespace bx::store
