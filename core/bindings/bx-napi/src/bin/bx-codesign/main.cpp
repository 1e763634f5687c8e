// bx-codesign: the platform's bundle signature verifier, which the keychain
// helper runs at a path fixed when it is built. It trusts one anchor, the
// public half of the maker's team key, built in.
//
//   bx-codesign --verify --strict -R=<requirement> <bundle>
//
// Exit status 0 when the bundle is signed as the requirement says by the
// anchor's key and unchanged since; otherwise 1 with the reason on standard
// error (2 for a command line it does not take).
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/bundle_signature.h"

int main(int argc, char** argv) {
  using namespace bx::platform;
  const std::string_view req_flag = "-R=";
  if (argc != 5 || std::string_view(argv[1]) != "--verify" || std::string_view(argv[2]) != "--strict" ||
      std::string_view(argv[3]).substr(0, req_flag.size()) != req_flag) {
    std::fprintf(stderr, "usage: bx-codesign --verify --strict -R=<requirement> <bundle>\n");
    return 2;
  }
  const auto required = parse_requirement(std::string_view(argv[3]).substr(req_flag.size()));
  if (!required) {
    std::fprintf(stderr, "requirement not understood\n");
    return 2;
  }
  const auto anchor = parse_public_key(BX_ANCHOR_PUBLIC_KEY);
  if (!anchor) {
    std::fprintf(stderr, "no trusted anchor built in\n");
    return 1;
  }
  if (auto verdict = verify_bundle(argv[4], *required, *anchor); !verdict) {
    std::fprintf(stderr, "%s: %s\n", argv[4], verdict.error().c_str());
    return 1;
  }
  return 0;
}
