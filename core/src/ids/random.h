// RandomStream: the engine's cryptographically secure random bytes. A ChaCha20
// keystream (RFC 8439, from libcrypto) keyed once with 32 bytes of operating
// system entropy; bytes are handed out in keystream order. Identifiers,
// ordering-key suffixes and the secrets of web sign-in requests all draw from
// it, so it must never be a statistical generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct evp_cipher_ctx_st;

namespace bx::ids {

class RandomStream {
 public:
  // Keyed from getrandom(2). There is no fallback source: when the kernel
  // cannot give entropy the process ends.
  static RandomStream from_entropy();
  // Keyed with the given bytes (known-answer tests).
  explicit RandomStream(std::span<const uint8_t, 32> key);

  RandomStream(RandomStream&& o) noexcept;
  RandomStream& operator=(RandomStream&& o) noexcept;
  RandomStream(const RandomStream&) = delete;
  RandomStream& operator=(const RandomStream&) = delete;
  ~RandomStream();

  void fill(std::span<uint8_t> out);

  template <size_t N>
  std::array<uint8_t, N> bytes() {
    std::array<uint8_t, N> a;
    fill(a);
    return a;
  }

 private:
  void refill();

  evp_cipher_ctx_st* ctx_ = nullptr;
  std::array<uint8_t, 512> buf_{};
  size_t pos_ = 512;  // next unused byte of buf_
};

}  // namespace bx::ids
