#pragma once
// A sale that reaches the platform after its day's closing: when the closing the platform holds
// for the sale's day and till did not count it (the sale was committed after the closing ran),
// that closing is owed again (jobs/owed_closings.h) and goes out with the day's current totals.

#include <string>

#include "base/datetime.h"
#include "jobs/job_context.h"

namespace zv {

// Called once the platform gave its verdict on a sale of `day` and `till`, before the cursor
// that passes the sale moves. Compares what the platform holds for that closing
// (ctx.state.closings_counted) with what it would carry now; a day not closed yet, or not
// known, owes nothing. Answers whether the state changed (the caller saves it before the
// cursor moves). Raises the store's error; the cursor then stays.
bool OweClosingIfUncounted(JobContext& ctx, DateTime day, const std::string& till);

}  // namespace zv
