// Message digests from libcrypto: SHA-1 (name-based identifiers) and SHA-256
// (content addresses). Each takes the message as consecutive pieces so that
// callers need not join them first.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // libcrypto's EVP_MD_CTX

namespace bx::ids {

using Sha1 = std::array<uint8_t, 20>;
using Sha256 = std::array<uint8_t, 32>;

Sha1 sha1(std::initializer_list<std::string_view> pieces);
Sha256 sha256(std::initializer_list<std::string_view> pieces);

// SHA-256 over input that arrives piece by piece (a file read in chunks).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void add(std::string_view piece);
  // The digest of everything added; the stream is used up.
  Sha256 finish();

 private:
  ::evp_md_ctx_st* ctx_;
};

// 64 lower-case hexadecimal digits.
std::string sha256_hex(const Sha256& d);

}  // namespace bx::ids
