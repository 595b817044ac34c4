#pragma once
// The closing resends that later-day cancellations owe, and sales that reached the platform
// after a closing that did not count them (jobs/sales_after_closing.h). A cancellation posted
// on a later day than its sale changes a closing the platform already has; the cancellation's
// own verdict moves its cursor, and the closing of the sale's day and till becomes work of its
// own, kept in the state file until it has gone out: retried with growing waits while it fails,
// never lost and never posted twice, without holding back the cancellations after it.

#include <string>

#include "base/datetime.h"
#include "jobs/job_context.h"

namespace zv {

// Notes the closing of `day` and `till` as owed, once per day and till. Owed again once some of
// its documents went out, it goes out whole at the next try: those documents carry the totals
// from before. Answers whether the state changed; the caller saves it before it moves the
// cursor that passes what owes the closing.
bool OweClosing(JobContext& ctx, DateTime day, const std::string& till);

// Posts the owed closings whose retry time has come, oldest first, through
// ctx.resend_owed_closing. One that goes out is forgotten; one that fails (the resend logged
// why) waits 1, 2, 5, 10, then 15 minutes, the same waits as the cycle's failing jobs, with a
// log line. A retry time further ahead than the longest wait (a clock set back) counts as due.
// Raises only when the state cannot be saved.
void ResendOwedClosings(JobContext& ctx);

}  // namespace zv
