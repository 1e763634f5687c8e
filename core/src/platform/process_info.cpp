/*
 * Turns entries under /proc into strings and small structs. A query builds the entry's path, reads
 * the file whole or takes the link's target, and splits lists into entries before repairing their
 * UTF-8. exe_path and working_folder refuse a path that is not UTF-8, since a repaired one would
 * name another file, while arguments and environment texts are repaired because they are not used
 * here to open anything. No state is shared between calls, so two reads of one process may see it
 * at different moments.
 */
#include "platform/process_info.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/utf8.h"
#include "platform/files.h"

namespace bx::platform {

namespace {

std::string proc_path(pid_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// Proc files report a size of zero, so the bytes are read to the end of the stream instead of
// being sized first. An empty file gives an empty string, which callers can tell from a failed
// read.
std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  // readlink adds no NUL and cuts a long target without an error, so a result that fills the
  // buffer may be incomplete and counts as a failure.
  if (n < 0 || size_t(n) >= buf.size()) return std::nullopt;
  buf.resize(size_t(n));
  return buf;
}

std::optional<std::string> utf8_link(const std::string& path) {
  auto link = read_link(path);
  if (!link || !is_valid_utf8(*link)) return std::nullopt;
  return link;
}

}  // namespace

// "a\0\0b" gives "a", "" and "b". "a\0" gives just "a", because the loop ends once start reaches
// the size, and empty input gives no entries.
std::vector<std::string> split_nul_list(std::string_view bytes) {
  std::vector<std::string> out;
  for (size_t start = 0; start < bytes.size();) {
    const size_t end = bytes.find('\0', start);
    out.emplace_back(bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> split_env_entry(std::string_view entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))};
}

std::vector<std::string> own_args() {
  std::vector<std::string> args = split_nul_list(read_whole("/proc/self/cmdline").value_or(""));
  for (std::string& a : args) a = utf8_lossy(a);
  return args;
}

Result<std::string, std::string> own_exe_path() {
  auto link = read_link("/proc/self/exe");
  if (!link) return err(os_error_text(errno));
  return *link;
}

std::optional<std::string> exe_path(pid_t pid) { return utf8_link(proc_path(pid, "exe")); }

std::optional<std::string> working_folder(pid_t pid) { return utf8_link(proc_path(pid, "cwd")); }

std::optional<ProcessArgs> process_args(pid_t pid) {
  auto cmdline = read_whole(proc_path(pid, "cmdline"));
  auto environ = read_whole(proc_path(pid, "environ"));
  if (!cmdline || !environ) return std::nullopt;
  ProcessArgs out;
  for (const std::string& a : split_nul_list(*cmdline)) out.args.push_back(utf8_lossy(a));
  // Every entry: the loader and the runtime read past an empty one.
  for (const std::string& e : split_nul_list(*environ)) {
    // The pair holds copies, so the repaired temporary may go away once it is split.
    if (auto kv = split_env_entry(utf8_lossy(e))) out.env.push_back(std::move(*kv));
  }
  return out;
}

std::optional<ProcessStat> parse_process_stat(std::string_view line) {
  // "pid (comm) state ppid ... starttime ...": the name may hold anything,
  // so the fields are counted from its last ")".
  const size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // from field 3 (state) on
  for (size_t i = close + 1; i < line.size();) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t end = std::min(line.find(' ', i), line.size());
    if (end > i) fields.push_back(line.substr(i, end - i));
    i = end;
  }
  // Index 0 is field 3, so field 22 sits at index 19 and at least 20 fields must be present.
  if (fields.size() < 20) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<uint64_t> {
    // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot overflow.
    if (s.empty() || s.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + uint64_t(c - '0');
    }
    return v;
  };
  auto parent = number(fields[1]);     // field 4
  auto start = number(fields[19]);     // field 22
  // pid_t is a signed int on Linux; a larger parent would change its value in the cast.
  if (!parent || !start || *parent > uint64_t(INT_MAX)) return std::nullopt;
  return ProcessStat{pid_t(*parent), *start};
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  auto line = read_whole(proc_path(pid, "stat"));
  if (!line) return std::nullopt;
  return parse_process_stat(*line);
}

std::optional<std::string> canonical_path(const std::string& path) {
  // c_str() ends at the first NUL for the system, so "/tmp\0x" would otherwise resolve as "/tmp".
  if (has_nul(path)) return std::nullopt;
  // Without a buffer realpath allocates the result, which is freed once copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace bx::platform
