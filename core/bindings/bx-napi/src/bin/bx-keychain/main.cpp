// bx-keychain: serves one keychain request of the application's JavaScript
// runtime. One JSON request on standard input, one reply line on standard
// output, exit status 0 whatever the outcome.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "bin/bx-keychain/request.h"
#include "bin/bx-keychain/verify_caller.h"
#include "platform/files.h"
#include "platform/keychain.h"

namespace {

// Standard input up to the limit; what lies beyond is never read.
bx::Result<std::string, std::string> read_input() {
  std::string in;
  char buf[65536];
  while (in.size() < bx::keychain_helper::kMaxInput) {
    const size_t want = std::min(sizeof buf, bx::keychain_helper::kMaxInput - in.size());
    const ssize_t n = read(0, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return bx::err(bx::platform::os_error_text(errno));
    if (n == 0) break;
    in.append(buf, size_t(n));
  }
  return in;
}

// The application's helper keeps no scope; the tests' one keeps to its
// own, so that a bundle signed with the tests' key and the application
// never see each other's items.
constexpr std::string_view kScope = BX_ITEM_SCOPE;

}  // namespace

int main() {
  using namespace bx;
  auto system = keychain_helper::system_of_this_process(BX_VERIFIER_PATH);
  keychain_helper::HelperDeps deps{
      [&](std::string_view service) -> Result<void, std::string> {
        // Built without the maker's key, the verifier trusts no signature:
        // say so at once rather than after looking at the caller.
        if (!BX_TRUSTS_A_KEY) return err(std::string(keychain_helper::kNoSigningKey));
        return keychain_helper::verify_caller(service, *system, BX_SIGNING_TEAM);
      },
      [](std::string_view service, std::string_view account) {
        return platform::keychain_get(service, account, kScope);
      },
      [](std::string_view service, std::string_view account, std::string_view value) {
        return platform::keychain_set(service, account, value, kScope);
      },
      [](std::string_view service, std::string_view account) {
        return platform::keychain_delete(service, account, kScope);
      },
  };
  const std::string reply = keychain_helper::keychain_helper_reply(read_input(), deps);
  for (size_t done = 0; done < reply.size();) {
    const ssize_t n = write(1, reply.data() + done, reply.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nobody reads: nothing more to do
    done += size_t(n);
  }
  return 0;
}
