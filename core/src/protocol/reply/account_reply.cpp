/*
 * Describes the account reply and its two nested records by field tables and writes a reply
 * through them. The optional members carry Write::Always, so an absent value is null and the set
 * of members stays the same.
 */
#include "protocol/reply/account_reply.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;

constexpr FieldDef kResultFields[] = {
    field<&AccountRequestResult::request_id>("request_id"),
    field<&AccountRequestResult::ok>("ok"),
    field<&AccountRequestResult::error>("error", Write::Always),
    field<&AccountRequestResult::unsaved>("unsaved", Write::Always),
};
constexpr StructDef kResult{"struct AccountRequestResult", kResultFields};

// DecimalText writes the counts as strings, so a count above 2^53 stays exact even for a reader
// that holds numbers as doubles.
constexpr FieldDef kCountsFields[] = {
    field<&AccountSummaryCounts::state>("state"),
    field<&AccountSummaryCounts::lists>("lists", Write::DecimalText),
    field<&AccountSummaryCounts::tasks>("tasks", Write::DecimalText),
};
// The final true selects the array form, where position alone identifies a value: 3 lists and 12
// tasks become "3" and "12" after the state.
constexpr StructDef kCounts{"struct AccountSummaryCounts", kCountsFields, true};

// A default-built reply gives "anonymous", "bearer", an empty provider and null for each optional.
constexpr FieldDef kReplyFields[] = {
    field<&AccountReply::state>("state"),
    field<&AccountReply::email>("email", Write::Always),
    field<&AccountReply::provider>("provider"),
    field<&AccountReply::user_id>("user_id", Write::Always),
    field<&AccountReply::account>("account", Write::Always),
    field<&AccountReply::mode>("mode"),
    field<&AccountReply::busy>("busy", Write::Always),
    field<&AccountReply::code_sent>("code_sent"),
    field<&AccountReply::error>("error", Write::Always),
    field<&AccountReply::reply>("reply", Write::Always),
};
constexpr StructDef kReply{"struct AccountReply", kReplyFields};

}  // namespace

const StructDef& json_def(AccountRequestResult*) { return kResult; }
const StructDef& json_def(AccountSummaryCounts*) { return kCounts; }
const StructDef& json_def(AccountReply*) { return kReply; }

void write_account_reply(json::Writer& w, const AccountReply& a) { json::write(w, a); }

}  // namespace bx
