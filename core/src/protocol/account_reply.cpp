#include "protocol/account_reply.h"

namespace bx {

namespace {
void opt(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) w.string(*v); else w.null();
}
}  // namespace

void write_account_reply(json::Writer& w, const AccountReply& a) {
  w.begin_object();
  w.key("state");
  w.string(a.state);
  opt(w, "email", a.email);
  w.key("provider");
  w.string(a.provider);
  opt(w, "user_id", a.user_id);
  w.key("account");
  if (a.account) {
    w.begin_array();
    w.string(a.account->state);
    w.string(std::to_string(a.account->lists));
    w.string(std::to_string(a.account->tasks));
    w.end_array();
  } else {
    w.null();
  }
  w.key("mode");
  w.string(a.mode);
  opt(w, "busy", a.busy);
  w.key("code_sent");
  w.boolean(a.code_sent);
  opt(w, "error", a.error);
  w.key("reply");
  if (a.reply) {
    w.begin_object();
    w.key("request_id");
    w.string(a.reply->request_id);
    w.key("ok");
    w.boolean(a.reply->ok);
    opt(w, "error", a.reply->error);
    opt(w, "unsaved", a.reply->unsaved);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace bx
