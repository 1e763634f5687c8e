#include "protocol/account_reply.h"

namespace bx {

void write_account_reply(json::Writer& w, const AccountReply&) {
  w.begin_object();
  w.end_object();
}

}  // namespace bx
