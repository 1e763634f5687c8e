#include "services/secret_files.h"

#include <unistd.h>

#include <cerrno>

#include "base/utf8.h"
#include "json/text.h"
#include "platform/files.h"

namespace bx::napi {

namespace {

constexpr char kNotHere[] = "DPAPI is Windows-only";

Result<void, std::string> check_name(std::string_view name) {
  if (is_secret_file_name(name)) return Ok{};
  return err("secrets: bad name " + json::debug_quoted(name));
}

// The platform's joining: a relative name below the folder, the name alone
// under an empty folder.
std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string secrets_error(int errnum) { return "secrets: " + platform::os_error_text(errnum); }

// A sealed secret is a few kilobytes; a file far larger is not one.
constexpr size_t kMaxSecretFileBytes = 1 << 20;

// The whole file as text; none when it does not exist. Only a regular file
// is read, without waiting on it and never past the limit, so that a FIFO or
// a link to a device can neither stall the caller nor exhaust its memory.
Result<std::optional<std::string>, std::string> read_secret_file(const std::string& path) {
  auto text = platform::read_regular_file(path, kMaxSecretFileBytes);
  if (!text) {
    if (text.error().errnum == ENOENT) return std::optional<std::string>();
    return err("secrets: " + text.error().text);
  }
  if (!is_valid_utf8(*text)) return err(std::string("secrets: stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::string>, std::string> unseal_secret_file(std::string_view content) {
  if (!is_canonical_base64(trim_white_space(content)))
    return err(std::string("secrets: the sealed value is not base64"));
  return err(std::string(kNotHere));
}

Result<std::optional<std::string>, std::string> get_at(const std::string& path) {
  auto text = read_secret_file(path);
  if (!text || !text->has_value()) return text;
  return unseal_secret_file(**text);
}

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool is_secret_file_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  bool only_dots = true;
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
    only_dots &= c == '.';
  }
  return !only_dots;
}

bool is_canonical_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  const size_t digits = text.size() - fill;
  for (size_t i = 0; i < digits; ++i)
    if (base64_digit(text[i]) < 0) return false;
  if (fill == 0) return true;
  // The last digit's bits past the encoded bytes must be zero.
  const int last = base64_digit(text[digits - 1]);
  return fill == 1 ? (last & 0x03) == 0 : (last & 0x0F) == 0;
}

Result<std::optional<std::string>, std::string> secret_file_get(std::string_view folder, std::string_view name) {
  BX_TRY(check_name(name));
  return get_at(join(folder, name));
}

Result<std::optional<std::string>, std::string> exact_secret_get(std::string_view folder, std::string_view name) {
  BX_TRY(check_name(name));
  return get_at(join(join(folder, "secrets-encrypted"), name));
}

Result<void, std::string> secret_file_set(std::string_view, std::string_view name, std::string_view) {
  BX_TRY(check_name(name));
  return err(std::string(kNotHere));
}

Result<bool, std::string> secret_file_delete(std::string_view folder, std::string_view name) {
  BX_TRY(check_name(name));
  const std::string path = join(folder, name);
  if (platform::has_nul(path)) return err(secrets_error(EINVAL));
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return err(secrets_error(errno));
}

}  // namespace bx::napi
