// Values of the first upload, held on their rows until a download brings
// their versions. The operations recorded before the first download ends
// were made on the uploaded values but without a base, since the server
// makes the versions only when it takes the upload, and the device learns
// them only from that download. Each field they write holds the value it
// replaced as a "~held" entry of version 0: for the edits made while the
// upload was out, its answer holds the sent values (store_remap_ids), with
// every field of the rows the first download leaves out, which edits made
// after it still find without versions; an edit made after the answer holds
// the value it replaced itself (write_entity_row). The first download that
// brings the row settles them (sync/uploaded_edits.h). Until then such an
// operation cannot be sent: it would lose to the upload's own write of the
// field.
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
// Holds `value` (null when none) as the field's uploaded value, unless the
// row holds a value of the field already: the first is what the server was
// sent.
void hold_replaced_value(Row& row, std::string_view field, const json::Value* value);
// The operation writes, without a base, a field whose uploaded value the row
// still holds; or it removes, without a base, a row gone from here (a link
// row is removed whole), whose removal was made on the live row the upload
// sent.
bool waits_for_uploaded_base(const Op& op, const Row* row);

}  // namespace bx::store
