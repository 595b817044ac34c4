#pragma once
// The backlog drain of the uploads: one job goes on with the next waiting document in the
// same cycle, each document exactly as if it had a cycle of its own (its own post, verdict,
// cursor update and log line).

#include <functional>

#include "jobs/job_context.h"

namespace zv {

// Calls `post_next` (which posts the next waiting document and answers true, or answers
// false when none waits) again and again until:
//  - none waits,
//  - an error is raised (it goes to the caller; every cursor stays on its last verdict),
//  - a stop or pause is requested,
//  - the job has worked for ctx.options.drain_s seconds by ctx.clock (0: one document).
// A clock that goes back ends the drain too. Returns how many documents went out; sets
// ctx.drain_end to how it ended (DrainEnd::Bound only with a bound above 0: one document per
// cycle is a pace asked for, not a backlog).
int DrainBacklog(JobContext& ctx, const std::function<bool()>& post_next);

// How long one part of a long job (the resend poll, the promotion import) may work before it
// gives the cycle back, so that the sales upload runs between its parts: a quarter of the
// cycle ceiling, at most 30 s, at least 1 s. Its own bound rather than DrainSeconds, whose 0
// (one document per cycle) would spread a poll of thousands of sales over hours.
int JobPartSeconds(const ServiceOptions& options);

// The time bound of one part of a long job, counted from its construction by ctx.clock.
class JobPartBound {
 public:
  explicit JobPartBound(JobContext& ctx);
  // Asked after each piece of work: whether the part is over (its time is spent, the clock
  // went back, or a pause was asked for). When it is, ctx.yielded is set: the job leaves the
  // rest for a later cycle. A stop request ends the job on its own terms.
  bool Spent();

 private:
  JobContext& ctx_;
  DateTime start_;
};

}  // namespace zv
