#include "ids/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace bx::ids {

namespace {

// A digest over fixed in-memory input only fails when libcrypto itself is
// broken; nothing sensible can continue then.
void digest(const EVP_MD* md, std::initializer_list<std::string_view> pieces, uint8_t* out,
            unsigned want) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  for (std::string_view p : pieces)
    ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
  unsigned len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out, &len) == 1 && len == want;
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    std::fprintf(stderr, "bx: libcrypto digest failed\n");
    std::abort();
  }
}

}  // namespace

Sha1 sha1(std::initializer_list<std::string_view> pieces) {
  Sha1 out;
  digest(EVP_sha1(), pieces, out.data(), unsigned(out.size()));
  return out;
}

Sha256 sha256(std::initializer_list<std::string_view> pieces) {
  Sha256 out;
  digest(EVP_sha256(), pieces, out.data(), unsigned(out.size()));
  return out;
}

}  // namespace bx::ids
