/*
 * Turns an account answer into one JSON object with a fixed set of keys: a member without a value
 * becomes null, so a reader finds the same keys in each answer.
 */
#include "protocol/account_reply.h"

namespace bx {

void write_account_reply(json::Writer& w, const AccountReply& a) {
  w.begin_object();
  w.string_member("state", a.state);
  w.string_or_null_member("email", a.email);
  w.string_member("provider", a.provider);
  w.string_or_null_member("user_id", a.user_id);
  w.key("account");
  if (a.account) {
    // The order carries the meaning here and the counts are strings too: 3 lists and 12 tasks
    // follow the state as "3", "12".
    w.begin_array();
    w.string(a.account->state);
    w.string(std::to_string(a.account->lists));
    w.string(std::to_string(a.account->tasks));
    w.end_array();
  } else {
    w.null();
  }
  w.string_member("mode", a.mode);
  w.string_or_null_member("busy", a.busy);
  w.key("code_sent");
  w.boolean(a.code_sent);
  w.string_or_null_member("error", a.error);
  w.key("reply");
  if (a.reply) {
    w.begin_object();
    w.string_member("request_id", a.reply->request_id);
    w.key("ok");
    w.boolean(a.reply->ok);
    w.string_or_null_member("error", a.reply->error);
    w.string_or_null_member("unsaved", a.reply->unsaved);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace bx
