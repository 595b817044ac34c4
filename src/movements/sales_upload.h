#pragma once
// The sales upload.

#include <cstdint>

#include "jobs/job_context.h"

namespace zv {

class TStoreQuery;

// EnviarVendasZentrovia: posts the next new sale above the sales cursor and the ones waiting
// after it, for up to ctx.options.drain_s seconds (jobs/drain.h); when none waits, runs the
// cancellation upload. While the platform answers one sale of a drain, the next one is read
// from the store; it is sent only once the cursor has moved past the one before.
void EnviarVendasZentrovia(JobContext& ctx);

// Sales above the sales cursor and on or after the start date: what the sales upload has
// still to send, counted with the next-sale statement's own conditions. Runs on q.
int64_t CountPendingSales(TStoreQuery& q, const IntegrationSettings& s);

}  // namespace zv
