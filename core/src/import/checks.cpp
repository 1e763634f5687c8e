/*
 * Decides which addresses an import may open or accept, and reads the query of an accepted
 * callback. check_import_callback_url first matches the fixed prefixes, then hands the URL to
 * url_query_pairs, which walks the query with next_query_pair and decodes each name and value with
 * percent_decode. The checks work on views of the caller's text and keep no state, while the
 * decoded pairs own their strings.
 */
#include "import/checks.h"

#include "base/utf8.h"

namespace bx::import {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

// The authority after a scheme: up to the first "/", "?" or "#".
std::string_view authority_of(std::string_view rest) { return rest.substr(0, rest.find_first_of("/?#")); }

bool is_loopback_authority(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    // An address without its "]" keeps its whole text, so "[::1" matches none of the names below.
    host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the text after "{scheme}://" is a non-empty authority directly
// followed by "/import/callback?".
bool web_callback(std::string_view rest, bool loopback_only) {
  const size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  const std::string_view authority = rest.substr(0, slash);
  // A "?" or "#" ends the authority before the slash: in "a?b/import/callback?" the path is really
  // part of the query.
  if (authority.find_first_of("?#") != std::string_view::npos) return false;
  if (loopback_only && !is_loopback_authority(authority)) return false;
  return rest.substr(slash).starts_with("/import/callback?");
}

bool accepted_callback(std::string_view url) {
  if (url.starts_with("brenvox://import/callback?") || url.starts_with("/import/callback?")) return true;
  if (url.starts_with(kHttps)) return web_callback(url.substr(kHttps.size()), false);
  if (url.starts_with(kHttp)) return web_callback(url.substr(kHttp.size()), true);
  return false;
}

}  // namespace

bool is_https_or_loopback_url(std::string_view url) {
  if (url.starts_with(kHttps)) return url.size() > kHttps.size();
  if (!url.starts_with(kHttp)) return false;
  return is_loopback_authority(authority_of(url.substr(kHttp.size())));
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: at i = 0 "%41" passes (2 < 3) and "%4" fails (2 >=
      // 2).
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c == '+' ? ' ' : c);
    }
  }
  // Checked on the whole result, since one character may come from several escapes, as in
  // "%C3%A9".
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<QueryPair> next_query_pair(std::string_view query, size_t& pos) {
  while (pos <= query.size()) {
    const size_t end = std::min(query.find('&', pos), query.size());
    const std::string_view piece = query.substr(pos, end - pos);
    // Stepping past the "&" also ends the walk: for "a=1&b" pos goes 0, 4, 6, and 6 is beyond the
    // size 5.
    pos = end + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    auto name = percent_decode(piece.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    if (name && value) return QueryPair{std::move(*name), std::move(*value)};
  }
  return std::nullopt;
}

std::vector<QueryPair> url_query_pairs(std::string_view url) {
  std::vector<QueryPair> pairs;
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return pairs;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  size_t pos = 0;
  while (auto pair = next_query_pair(query, pos)) pairs.push_back(std::move(*pair));
  return pairs;
}

std::vector<QueryPair> check_import_callback_url(std::string_view url) {
  if (!accepted_callback(url)) return {};
  return url_query_pairs(url);
}

// The first pair of that name decides: when its value is empty the result is none, even if a later
// pair has text.
std::optional<std::string> import_query_value(const std::vector<QueryPair>& pairs, std::string_view name) {
  for (const QueryPair& p : pairs)
    if (p.first == name) return p.second.empty() ? std::nullopt : std::optional<std::string>(p.second);
  return std::nullopt;
}

}  // namespace bx::import
