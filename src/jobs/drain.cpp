#include "jobs/drain.h"

#include <algorithm>

namespace zv {

int DrainBacklog(JobContext& ctx, const std::function<bool()>& post_next) {
  const DateTime start = ctx.clock.Now();
  const int64_t bound_us = static_cast<int64_t>(ctx.options.drain_s) * 1000000;
  int posted = 0;
  // An error raised by post_next leaves None: the cycle pauses, whatever waits.
  ctx.drain_end = DrainEnd::None;
  for (;;) {
    if (!post_next()) {
      ctx.drain_end = DrainEnd::NoneWaiting;
      break;
    }
    ++posted;
    if (ctx.StopRequested() || ctx.PauseRequested()) {
      ctx.drain_end = DrainEnd::Interrupted;
      break;
    }
    const int64_t worked_us = ctx.clock.Now().micros() - start.micros();
    if (worked_us < 0 || worked_us >= bound_us) {
      // One document per cycle (DrainSeconds=0) is a pace asked for, not a backlog.
      ctx.drain_end = bound_us > 0 ? DrainEnd::Bound : DrainEnd::Interrupted;
      break;
    }
  }
  return posted;
}

int JobPartSeconds(const ServiceOptions& options) {
  return std::clamp(options.cycle_ceiling_s / 4, 1, 30);
}

JobPartBound::JobPartBound(JobContext& ctx) : ctx_(ctx), start_(ctx.clock.Now()) {}

bool JobPartBound::Spent() {
  if (ctx_.StopRequested()) return false;
  const int64_t worked_us = ctx_.clock.Now().micros() - start_.micros();
  const int64_t bound_us = static_cast<int64_t>(JobPartSeconds(ctx_.options)) * 1000000;
  if (ctx_.PauseRequested() || worked_us < 0 || worked_us >= bound_us) ctx_.yielded = true;
  return ctx_.yielded;
}

}  // namespace zv
