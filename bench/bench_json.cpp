// Reading typical request texts and writing a 50 KB reply, next to
// nlohmann::json parsing and dumping the same texts in the same run.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/request.h"
#include "json/writer.h"

namespace {

// Adds whole entries until the text reaches the wanted size, so the result is longer than asked by
// at most part of an entry and the closing brackets.
std::string big_body(size_t bytes) {
  std::string body = R"({"changes":[)";
  for (int i = 0; body.size() < bytes; ++i) {
    if (i) body += ',';
    // Starting at 100000000000 keeps the last group of the id at twelve digits, so every entry has
    // the same length.
    body += R"({"entity":"task","id":"0190a0b2-7c3d-7e4f-8a9b-)" + std::to_string(100000000000 + i) +
            R"(","fields":{"title":"Buy milk \"2%\" and bread","done":false,"position":"a0V"},"hlc":"0190a0b27c3d0001"})";
  }
  return body + "]}";
}

struct Row {
  std::string id, title, due, list;
  bool done;
  int64_t at;
};

// The keys are written in the same order as in the document built in main. The two outputs are
// compared as text, so a change here needs the same change there.
void write_rows(bx::json::Writer& w, const std::vector<Row>& rows) {
  w.begin_object();
  w.key("type");
  w.string("list");
  w.key("tasks");
  w.begin_array();
  for (const Row& r : rows) {
    w.begin_object();
    w.key("id");
    w.string(r.id);
    w.key("title");
    w.string(r.title);
    w.key("due");
    w.string(r.due);
    w.key("list_id");
    w.string(r.list);
    w.key("done");
    w.boolean(r.done);
    w.key("reminder_at");
    w.i64(r.at);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

int main() {
  using namespace bx;
  std::string body_json;
  // Assigning a std::string makes a JSON string value and does not parse it. The dump below is
  // therefore one long quoted string in which each inner quote is escaped, and the readers must
  // undo that.
  nlohmann::json body = big_body(50 * 1024);
  const std::string complete = R"({"op":"complete","id":"net-17","answer":{"type":"reply","status":200,"body":)" +
                               body.dump() + "}}";
  const std::pair<const char*, std::string> texts[] = {
      {"dispatch add_task",
       R"({"op":"dispatch","now":1766000000000,"command":{"type":"add_task","request_id":"r-1766000000000-1",)"
       R"("title":"Call the plumber tomorrow 9am #home","list_id":"0190a0b2-7c3d-7e4f-8a9b-0123456789ab",)"
       R"("quick":{"kept_labels":[],"kept_dates":[],"settings":{"recognize_dates":true,"strip_dates":true}}}})"},
      {"complete, 50 KB body", complete},
      {"query list",
       R"({"op":"query","query":{"type":"list","id":"0190a0b2-7c3d-7e4f-8a9b-0123456789ab"}})"},
  };

  bench::header("read a request text: engine reader vs nlohmann::json::parse");
  for (const auto& entry : texts) {
    const auto& name = entry.first;
    const auto& text = entry.second;
    // The large text gets a hundredth of the calls to keep the run short.
    const size_t iters = text.size() > 10000 ? 2000 : 200000;
    const double ours = bench::ns_per_op([&] { bench::keep(engine::parse_request(text)); }, iters);
    const double base = bench::ns_per_op([&] { bench::keep(nlohmann::json::parse(text)); }, iters);
    bench::row(name, ours, "nlohmann parse", base);
  }

  bench::header("write a 50 KB reply: engine writer vs nlohmann::json::dump");
  std::vector<Row> rows;
  // The ordered variant keeps keys as inserted. Plain nlohmann::json sorts them, and the
  // comparison with the writer's text would fail.
  nlohmann::ordered_json doc = {{"type", "list"}, {"tasks", nlohmann::ordered_json::array()}};
  size_t bytes = 0;
  for (int i = 0; bytes < 50 * 1024; ++i) {
    // The quotes and the line break in the title make both writers escape characters in every row.
    Row r{"0190a0b2-7c3d-7e4f-8a9b-" + std::to_string(100000000000 + i), "Buy milk \"2%\"\n and bread",
          "2026-12-18", "0190a0b2-7c3d-7e4f-8a9b-0123456789ab", i % 3 == 0, 1766000000000 + i};
    doc["tasks"].push_back({{"id", r.id}, {"title", r.title}, {"due", r.due}, {"list_id", r.list},
                            {"done", r.done}, {"reminder_at", r.at}});
    // Moved only after doc has taken its copies of the fields.
    rows.push_back(std::move(r));
    json::Writer w;
    // Writes the whole reply again after each row to learn its size, and the loop ends at the
    // first one of 51,200 bytes or more. None of this is timed.
    write_rows(w, rows);
    bytes = w.text().size();
  }
  json::Writer check;
  write_rows(check, rows);
  // Different texts would mean that the two sides do different work. The run only warns and still
  // prints its times.
  if (check.text() != doc.dump()) std::printf("warning: the two writers disagree\n");
  const double ours = bench::ns_per_op([&] {
    // A new writer for every call, matching dump(), which returns a new string each time.
    json::Writer w(128);
    write_rows(w, rows);
    bench::keep(w.take());
  }, 2000);
  const double base = bench::ns_per_op([&] { bench::keep(doc.dump()); }, 2000);
  bench::row("reply of " + std::to_string(bytes / 1024) + " KB", ours, "nlohmann dump", base);
  return 0;
}
