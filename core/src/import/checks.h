// The addresses that cross the engine during an import: the consent page
// the server names (opened by the host in a browser) and the callback the
// host reports when the browser comes back. Both are checked before they are
// stored or used; the callback's query is read with a strict decoding.
// Everything here is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bx::import {

using QueryPair = std::pair<std::string, std::string>;

// May the consent page be stored and opened: "https://" with something
// after it, or plain "http://" only on a loopback host ("localhost",
// "127.0.0.1", "[::1]", any port) without user information. Exact and
// case-sensitive.
bool is_https_or_loopback_url(std::string_view url);

// Form-style decoding of one query component: "%XX" is that byte, "+" a
// space; a "%" without two hexadecimal digits, or bytes that are not valid
// UTF-8, fail (none).
std::optional<std::string> percent_decode(std::string_view text);

// The next decoded pair of a query from `pos` on (pieces cut at "&", empty
// ones and those that fail to decode passed over, split at the first "=");
// none at the end.
std::optional<QueryPair> next_query_pair(std::string_view query, size_t& pos);

// The decoded query pairs, in order, of an accepted callback: the
// application's "brenvox://import/callback?", the bare path
// "/import/callback?", or "https://{host}/import/callback?" on any host;
// plain http only on a loopback host. Empty for anything else.
std::vector<QueryPair> check_import_callback_url(std::string_view url);

// The value of the first pair so named, when it is not empty.
std::optional<std::string> import_query_value(const std::vector<QueryPair>& pairs, std::string_view name);

// The pairs of the query after the URL's first "?" up to "#".
std::vector<QueryPair> url_query_pairs(std::string_view url);

}  // namespace bx::import
