/*
 * Encrypts zeros with ChaCha20 into a 512-byte buffer and hands the bytes out from its front. pos_
 * equal to the buffer size means nothing is left, which is also the starting state, so the first
 * fill triggers a refill. Failures end the process, so fill never returns with bytes missing.
 */
#include "ids/random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace bx::ids {

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "bx: %s\n", what);
  std::abort();
}

}  // namespace

RandomStream RandomStream::from_entropy() {
  std::array<uint8_t, 32> key;
  size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked; the loop goes on behind what it
  // has until the whole key is filled.
  while (got < key.size()) {
    const ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("the system entropy source failed");
    }
    got += size_t(n);
  }
  RandomStream s(key);
  OPENSSL_cleanse(key.data(), key.size());
  return s;
}

RandomStream::RandomStream(std::span<const uint8_t, 32> key) {
  ctx_ = EVP_CIPHER_CTX_new();
  // The 16-byte IV is the 32-bit block counter followed by the 96-bit nonce,
  // both zero: the key is used for this one stream only.
  static constexpr uint8_t kIv[16] = {};
  if (!ctx_ || EVP_EncryptInit_ex(ctx_, EVP_chacha20(), nullptr, key.data(), kIv) != 1)
    fatal("cannot start the ChaCha20 keystream");
}

// The source keeps no context and an empty position, so drawing from it ends the process in refill
// instead of repeating bytes that now belong to the new stream.
RandomStream::RandomStream(RandomStream&& o) noexcept
    : ctx_(std::exchange(o.ctx_, nullptr)), buf_(o.buf_), pos_(std::exchange(o.pos_, o.buf_.size())) {
  OPENSSL_cleanse(o.buf_.data(), o.buf_.size());
}

RandomStream& RandomStream::operator=(RandomStream&& o) noexcept {
  // Without this test a self-move would free the context it is about to keep.
  if (this != &o) {
    if (ctx_) EVP_CIPHER_CTX_free(ctx_);
    ctx_ = std::exchange(o.ctx_, nullptr);
    buf_ = o.buf_;
    pos_ = std::exchange(o.pos_, o.buf_.size());
    OPENSSL_cleanse(o.buf_.data(), o.buf_.size());
  }
  return *this;
}

RandomStream::~RandomStream() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  OPENSSL_cleanse(buf_.data(), buf_.size());
}

// The context carries its block counter from call to call, so each refill continues the keystream.
void RandomStream::refill() {
  // The keystream is the encryption of zeros.
  static constexpr uint8_t kZeros[512] = {};
  int n = 0;
  if (!ctx_ || EVP_EncryptUpdate(ctx_, buf_.data(), &n, kZeros, int(buf_.size())) != 1 ||
      size_t(n) != buf_.size())
    fatal("the ChaCha20 keystream failed");
  pos_ = 0;
}

void RandomStream::fill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (pos_ == buf_.size()) refill();
    // A draw may span refills: with 10 bytes left, a request for 600 takes 10, then 512, then 78.
    const size_t n = std::min(out.size() - done, buf_.size() - pos_);
    std::memcpy(out.data() + done, buf_.data() + pos_, n);
    // Handed-out bytes do not stay behind in memory.
    OPENSSL_cleanse(buf_.data() + pos_, n);
    pos_ += n;
    done += n;
  }
}

}  // namespace bx::ids
