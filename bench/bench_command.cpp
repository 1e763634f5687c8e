// Reading commands from their buffered values, next to scanning the same
// texts into json::Value: the scan is the floor every command read pays
// first, so the ratio says what the typed reading adds on top of it.
#include <cstdio>
#include <string>
#include <utility>

#include "bench_util.h"
#include "command/command.h"
#include "json/scanner.h"

namespace {

const std::string kAddTask =
    R"({"type":"add_task","request_id":"r-1766000000000-1","list_id":"0190a0b2-7c3d-7e4f-8a9b-0123456789ab",)"
    R"("title":"Call the plumber tomorrow 9am #home","today":false,)"
    R"("quick":{"kept_labels":[],"kept_dates":[],"settings":{"recognize_dates":true,"strip_dates":true}}})";

const std::string kEditTask =
    R"({"type":"edit_task","request_id":"r-1766000000000-2","task_id":"0190a0b2-7c3d-7e4f-8a9b-0123456789ac",)"
    R"("patch":{"title":"Call the plumber","due_date":"2026-12-19","is_starred":true,"reminder_at":null}})";

// Builds the batch text from four commands in turn, so twenty entries give five of each. The
// request ids run from r-b-0 to r-b-19, while the task ids repeat after ten because only their
// last digit changes.
std::string batch_of_20() {
  // Holds the opening quote but neither the last digit nor the closing quote. The loop adds both,
  // so i = 13 gives an id ending in 9a3.
  const std::string task = R"("0190a0b2-7c3d-7e4f-8a9b-0123456789a)";
  std::string s = R"({"type":"batch","request_id":"r-1766000000000-3","commands":[)";
  for (int i = 0; i < 20; ++i) {
    const std::string id = task + std::to_string(i % 10) + "\"";
    const std::string rid = "\"r-b-" + std::to_string(i) + "\"";
    if (i) s += ',';
    switch (i % 4) {
      case 0: s += R"({"type":"complete_task","request_id":)" + rid + ",\"task_id\":" + id + ",\"done\":true}"; break;
      case 1: s += R"({"type":"set_today","request_id":)" + rid + ",\"task_id\":" + id + ",\"on\":true}"; break;
      case 2: s += R"({"type":"move_task","request_id":)" + rid + ",\"task_id\":" + id + ",\"list_id\":" + id + "}"; break;
      // Written as an array of values by position, where the other three are objects with named
      // fields, so one batch reads both forms.
      case 3: s += R"(["reorder_task",)" + rid + "," + id + ",null]"; break;
    }
  }
  return s + "]}";
}

}  // namespace

int main() {
  using namespace bx;
  const std::pair<const char*, std::string> texts[] = {
      {"add_task", kAddTask},
      {"edit_task", kEditTask},
      {"batch of 20, per command", batch_of_20()},
  };

  bench::header("read a command: typed reading of the buffered value vs scanning its text");
  for (const auto& entry : texts) {
    const char* name = entry.first;
    const std::string& text = entry.second;
    auto value = json::parse_buffered(text);
    // A scan error is carried over into the reader's result type, so the single check below stops
    // on either failure and value can be dereferenced in the timed loop.
    auto check = value ? read_command(*value) : json::ReadResult<Command>(err(value.error()));
    if (!check) {
      std::printf("%s does not read: %s\n", name, check.error().text().c_str());
      return 1;
    }
    const bool batch = check->kind() == CommandKind::Batch;
    // Both times are divided by the same count, so the batch row shows nanoseconds per inner
    // command and its ratio is unchanged.
    const double per = batch ? double(check->as<cmd::Batch>().commands.size()) : 1.0;
    // One batch call reads twenty commands, so a tenth of the calls is enough.
    const size_t iters = batch ? 20000 : 200000;
    const double ours = bench::ns_per_op([&] { bench::keep(read_command(*value)); }, iters);
    const double base = bench::ns_per_op([&] { bench::keep(json::parse_buffered(text)); }, iters);
    bench::row(name, ours / per, "scan to json::Value", base / per);
  }
  return 0;
}
