#pragma once
// The movement document of one sale, read from the store and built in one call.

#include <cstdint>

#include "jobs/job_context.h"
#include "movements/movement_document.h"

namespace zv {

// The document of sale `venda`, for the sales upload and the movement resend to post to the
// till it names (`terminal`). Runs its statements on StoreQuery1 and StoreQuery2 only (never
// StoreQuery3, on which the movement resend walks a day's sales) and touches neither the
// platform client nor the log. A sale without a line on or after the start date comes back
// with has_lines false, built as an empty document or, with `without_lines` LeaveUnbuilt,
// with nothing run after its amounts are read. A data error of the sale, met while its rows
// are read or while the document is built, is kept in data_error with the batch left empty,
// for the posting job to pass the sale over (movement::PassOverIfUnbuildable); any other
// error (the store went away) goes to the caller.
enum class SaleWithoutLines { Build, LeaveUnbuilt };
MovementDocument ReadSaleDocument(JobContext& ctx, int64_t venda,
                                  SaleWithoutLines without_lines = SaleWithoutLines::Build);

}  // namespace zv
