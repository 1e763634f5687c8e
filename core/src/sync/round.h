// sync_round: the push and pull loop of a session. Each exchange is one
// POST "/v2/sync" carrying a batch of pending operations (sync/push_batch.h)
// and the stream cursors; its answer is settled and merged in one store
// transaction together with the new cursors, so an operation leaves the log
// and a cursor moves only with what they stand for. The loop goes on while
// the server has more, the batch was cut short, or the answer made local
// changes to push; at most 1000 exchanges run per call.
//
// Refusals of the request itself (400, 413) halve the batch down to one
// operation, which is then settled as refused ("invalid_request");
// operations too old for the server are settled as refused ("op_expired")
// without being sent, once an exchange of the call has brought the
// server's time (one goes out without operations for it when need be: the
// stored clock skew may be older than a change of this device's clock).
// A failed pull re-downloads the account (at most three
// times per call, then "resync_loop"), registers the replica again (and
// sends the operations refused for its sake again under new ids), or ends
// the round with the server's error. Streams that became visible are
// downloaded as a snapshot of just those streams. An answer whose body is
// not a JSON object fails the round ("unavailable"); its operations stay in
// flight and go again.
#pragma once

#include "sync/flow.h"
#include "sync/step.h"

namespace bx::sync {

Step<StepStatus> sync_round(FlowContext cx);

}  // namespace bx::sync
