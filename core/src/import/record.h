// What the import commands, the poll and the answers ask of the stored
// import record (store/import_state.h): pure predicates over it, and the
// reads and writes of it through a scope's store, each one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "json/value.h"
#include "store/import_state.h"

namespace bx::changes {
struct Scope;
}

namespace bx::import {

using store::ImportState;

// A record the engine creates: version 2, nothing else.
ImportState new_import_state();

// The job's "rev" as a signed 64-bit integer: a negative integer with its
// value; a float, an integer beyond the signed range, or anything that is
// no number counts 0.
int64_t import_job_revision(const json::Value& job);

// The stored job's state; none without a job.
std::optional<std::string_view> import_job_state_of(const ImportState& r);
// No error, a job, and the job is not final.
bool import_job_running(const ImportState& r);
// Not cancelling, and the job waits for the user's consent.
bool import_awaiting_consent(const ImportState& r);
// "import_cancelling" while a cancel is asked, "import_running" while the
// job runs; none otherwise or without a record.
std::optional<std::string> import_busy_error(const std::optional<ImportState>& r);
// The job's state is `name`.
bool import_job_is(const ImportState& r, std::string_view name);

// The record under the device key "import"; a store failure, or a value
// that does not read, is the domain error `store`.
Result<std::optional<ImportState>, DomainError> current_import_state(changes::Scope& s);
// Writes the record in one transaction and marks the import view.
Result<void, DomainError> write_import_state(changes::Scope& s, const ImportState& r);
// Deletes the record in one transaction and marks the import view.
Result<void, DomainError> delete_import_state(changes::Scope& s);

}  // namespace bx::import
