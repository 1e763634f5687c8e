/*
 * Writes an "auth" member into an object the caller has already opened, tagged by type, with just
 * the data that kind carries.
 */
#include "protocol/auth.h"

namespace bx {

void write_auth(json::Writer& w, const Auth& auth) {
  w.key("auth");
  w.begin_object();
  w.key("type");
  switch (auth.kind) {
    case Auth::Kind::None:
      w.string("none");
      break;
    case Auth::Kind::Bearer:
      w.string("bearer");
      w.string_member("token", auth.token);
      break;
    case Auth::Kind::Cookie:
      w.string("cookie");
      w.string_or_null_member("csrf", auth.csrf);
      break;
  }
  w.end_object();
}

}  // namespace bx
