/*
 * Decides whether text from the user, the host or the browser is acceptable to the sign-in, and
 * takes the code out of a browser callback. The functions keep no state and report a refusal
 * through their return value. parse_oauth_callback ties several together: it checks the address
 * with is_allowed_redirect_uri, then reads the state, the error and the code through
 * callback_query_value, in that order.
 */
#include "account/checks.h"

#include <openssl/crypto.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "json/text.h"
#include "store/number_text.h"

namespace bx::account {

namespace {

constexpr std::string_view kAppCallback = "brenvox://auth/callback";
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";
constexpr std::string_view kLoopbackPath = "/auth/callback";

// Goes by code point, so U+00A0 is found too. U8_NEXT moves i on and gives a negative value for an
// ill-formed sequence, which does not count as white space.
bool holds_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = int32_t(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to 5 digits without a leading zero, 1024 to 65535.
bool is_loopback_port(std::string_view digits) {
  // The limit of five digits keeps the sum at 99999 or less, so it cannot overflow.
  if (digits.empty() || digits.size() > 5 || digits[0] == '0') return false;
  uint32_t port = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    port = port * 10 + uint32_t(c - '0');
  }
  return port >= 1024 && port <= 65535;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes are collected as raw bytes and read as UTF-8 at the end, because one character may be
// spread over several of them. A "+" is recognised before decoding, so "%2B" still yields a plus.
std::string decode_query_value(std::string_view v) {
  std::string bytes;
  bytes.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      bytes += ' ';
    } else if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      bytes += char(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
      i += 2;
    } else {
      bytes += v[i];
    }
  }
  return json::utf8_lossy(bytes);
}

bool same_secret(std::string_view a, std::string_view b) {
  // The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both; its running
  // time does not show where they differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool is_valid_email(std::string_view text) {
  const std::string_view s = store::trim_unicode_space(text);
  const size_t at = s.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = s.substr(0, at);
  const std::string_view domain = s.substr(at + 1);
  if (local.empty() || holds_white_space(local)) return false;
  if (domain.find('@') != std::string_view::npos || holds_white_space(domain)) return false;
  // Keeps the subtraction in the next line from wrapping and its start within the text. For
  // ".example" the inner part is "exampl", which holds no dot.
  if (domain.size() < 3) return false;
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

std::string normalize_platform(std::string_view text) {
  std::string kept;
  for (char c : json::lower_case(text)) {
    // The limit counts kept characters, so dropped ones take no room.
    if (kept.size() == 32) break;
    if (is_digit(c) || (c >= 'a' && c <= 'z') || c == '_' || c == '-') kept += c;
  }
  // The test is on the first kept character: " 9a" fails because of the 9, although a letter
  // follows.
  if (kept.empty() || kept[0] < 'a' || kept[0] > 'z') return "unknown";
  return kept;
}

WebCallbacks default_web_callbacks() {
  return {
      "https://brenvox.example/auth/app/callback",
      "https://auth.brenvox.example/auth/callback",
      "https://auth.brenvox.example/.exact/auth/callback",
      "https://id.brenvox.example/auth/callback",
  };
}

bool is_allowed_redirect_uri(std::string_view uri, const WebCallbacks& web) {
  if (uri == kAppCallback) return true;
  for (const std::string& w : web)
    if (uri == w) return true;
  if (!uri.starts_with(kLoopbackPrefix) || !uri.ends_with(kLoopbackPath)) return false;
  // Makes sure the length below cannot go under zero. With port 5000 the address has 35
  // characters, and 35 - 17 - 14 leaves the 4 digits.
  if (uri.size() < kLoopbackPrefix.size() + kLoopbackPath.size()) return false;
  return is_loopback_port(uri.substr(kLoopbackPrefix.size(), uri.size() - kLoopbackPrefix.size() - kLoopbackPath.size()));
}

std::optional<std::string> callback_query_value(std::string_view url, std::string_view key) {
  std::string_view query = url;
  if (const size_t q = url.find('?'); q != std::string_view::npos) query = url.substr(q + 1);
  if (const size_t h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);

  // Stays empty until the key is seen, so a key without "=" (an empty value) differs from a
  // missing key.
  std::optional<std::string_view> found;
  for (size_t start = 0;;) {
    const size_t amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const size_t eq = piece.find('=');
    // Without "=" the end is npos and the whole piece is the key. Keys are compared as written,
    // without decoding.
    const std::string_view k = piece.substr(0, eq);
    if (k == key) {
      if (found) return std::nullopt;  // given twice: neither counts
      found = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (!found) return std::nullopt;
  return decode_query_value(*found);
}

Result<std::string, std::string> parse_oauth_callback(std::string_view url, std::string_view expected_state,
                                                      const WebCallbacks& web) {
  // Only a callback to an address the sign-in may return to counts; the
  // state alone would accept any text that carries it.
  if (!is_allowed_redirect_uri(url.substr(0, url.find_first_of("?#")), web)) return err(std::string("state_mismatch"));
  const auto state = callback_query_value(url, "state");
  // Comes before the error is read, so a callback with a foreign state cannot report a cancelled
  // sign-in.
  if (!state || !same_secret(*state, expected_state)) return err(std::string("state_mismatch"));
  // An error wins over a code in the same callback.
  if (const auto error = callback_query_value(url, "error")) {
    if (*error == "rate_limited") return err(std::string("rate_limited"));
    if (*error == "access_denied") return err(std::string("cancelled"));
    return err(std::string("unavailable"));
  }
  auto code = callback_query_value(url, "code");
  if (!code || code->empty()) return err(std::string("unavailable"));
  return std::move(*code);
}

}  // namespace bx::account
