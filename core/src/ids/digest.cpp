/*
 * Feeds message pieces to libcrypto and returns the digests as fixed-size arrays. The one-shot
 * functions create and free a context per call, while the stream keeps one from construction to
 * destruction. Every libcrypto failure ends the process, so callers get no error to handle.
 */
#include "ids/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace bx::ids {

namespace {

// A digest over in-memory input only fails when libcrypto itself is broken;
// nothing sensible can continue then.
void check(bool ok) {
  if (ok) return;
  std::fprintf(stderr, "bx: libcrypto digest failed\n");
  std::abort();
}

// The pieces hash as if joined in order. After a failed step the remaining ones are skipped, and
// the length check ties the algorithm to the size of the caller's array.
void digest(const EVP_MD* md, std::initializer_list<std::string_view> pieces, uint8_t* out,
            unsigned want) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  for (std::string_view p : pieces)
    ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
  unsigned len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out, &len) == 1 && len == want;
  EVP_MD_CTX_free(ctx);
  check(ok);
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

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  check(ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::add(std::string_view piece) { check(EVP_DigestUpdate(ctx_, piece.data(), piece.size()) == 1); }

// Finalising ends the context and nothing starts it again, so neither add nor finish may follow.
Sha256 Sha256Stream::finish() {
  Sha256 out;
  unsigned len = 0;
  check(EVP_DigestFinal_ex(ctx_, out.data(), &len) == 1 && len == out.size());
  return out;
}

std::string sha256_hex(const Sha256& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : d) {
    // High half first: 0xBA becomes "ba".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace bx::ids
