// AccountReply: the answer to an `account` request.
#pragma once

#include "json/writer.h"

namespace bx {

struct AccountReply {};

void write_account_reply(json::Writer& w, const AccountReply& v);

}  // namespace bx
