// ImportState: the engine's memory of the one import from another service,
// kept as JSON under the device key "import", and the vocabulary of the job
// states the server reports.
//
// Reading: an object; every key may be missing (texts and the job absent,
// numbers 0, flags false), unknown keys are ignored, null stands for an
// absent text or job. Writing: exactly the ten keys below, in their order,
// absent values as null, whatever shape the record was read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/read.h"
#include "json/value.h"
#include "store/connection.h"
#include "store/device_keys.h"
#include "store/error.h"

namespace bx::store {

inline constexpr std::string_view kImportStateKey = device_key("import");
// Left by earlier versions; dropped when the store opens.
inline constexpr std::string_view kImportCancelsKey = device_key("import_cancels");

struct ImportState {
  uint32_t v = 0;                    // 2 for every record the engine writes
  std::optional<std::string> state;  // the consent flow's token
  std::optional<std::string> job_id;
  std::optional<json::Value> job;    // what the engine reads of the server's last job object
  int64_t rev = 0;                   // the stored job's revision
  bool cancel_requested = false;
  bool seen = false;                 // a finished "done" job was dismissed
  std::optional<std::string> error;  // the code that ended or blocked the import
  std::optional<std::string> authorize_url;
  std::optional<std::string> request_key;
  bool operator==(const ImportState&) const = default;
};
const json::StructDef& json_def(ImportState*);

// Any other shape than an object of those keys and types is a read failure
// (a float or out-of-range `rev`, a negative `v`, a flag that is no boolean).
json::ReadResult<ImportState> read_import_state(const json::Value& v);

// The record's own form: ten keys, in order.
json::Value import_state_to_json(const ImportState& s);

// What the engine keeps of a job object the server sent: the members it
// reads (the state, id, revision and error code; the progress, preview and
// coverage report the import view shows; the sequence numbers the import
// applied), each only where it has the shape its reader walks (an object or
// an array where one is walked, any other value where a leaf is read), and
// nothing else. Every reader finds in it what it finds in the whole object,
// while the record stays as small and as shallow as those members: however
// large or deeply nested the answer, what is stored reads back. A reader of
// another member adds it to the table in the .cpp.
json::Value kept_import_job(const json::Value& job);

// The most a record may hold, as JSON text: far above any job a server
// reports, and small enough that the requests that read the record each
// time cost nothing for it. An answer that would take the record past it is
// refused, and a start deletes a record an earlier version left larger.
inline constexpr size_t kImportStateMaxBytes = 64 * 1024;
bool import_state_fits(const ImportState& s);

// The job's "state" when it is one of the twelve job state names; a missing
// state, one that is no text, or any other text reads as "failed".
std::string_view import_job_state(const json::Value& job);
// "done", "failed", "expired" or "cancelled".
bool import_job_is_final(const json::Value& job);
// For a "failed", "expired" or "cancelled" job: its "error_code" when that
// is a non-empty text, else the state's name; none for every other state.
std::optional<std::string> import_job_error_code(const json::Value& job);

// The device value "import": none when absent, and none for a value that
// does not read as an import record (the next write replaces it, the next
// start deletes it), so that no request fails on it.
StoreResult<std::optional<ImportState>> load_import_state(Connection& c);

}  // namespace bx::store
