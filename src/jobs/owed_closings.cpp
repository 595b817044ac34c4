/*
 * Adds owed closings to ctx.state and works them off: ResendOwedClosings posts each due entry
 * through ctx.resend_owed_closing, then settles it or schedules a later retry, saving the state
 * after each outcome.
 */
#include "jobs/owed_closings.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/errors.h"
#include "base/log_texts.h"
#include "base/timing.h"

namespace zv {

namespace {

constexpr auto& kWaitSeconds = timing::kRetryWaitSeconds;

std::string StampText(DateTime t, char date_separator) {
  const DateParts p = t.Parts();
  char time[16];
  std::snprintf(time, sizeof time, " %02d:%02d:%02d", p.hour, p.minute, p.second);
  return t.ToDateText(date_separator) + time;
}

// Due once retry_at has passed, or when it lies further ahead than the longest wait, which no
// failure here could have set.
bool Due(const OwedClosing& o, DateTime now) {
  if (o.retry_at <= now) return true;
  const int64_t ahead_s = (o.retry_at.micros() - now.micros()) / DateTime::kMicrosPerSecond;
  return ahead_s > kWaitSeconds.back();
}

}  // namespace

bool OweClosing(JobContext& ctx, DateTime day, const std::string& till) {
  OwedClosings& owed_closings = ctx.state.owed_closings;
  if (OwedClosing* owed = owed_closings.Find(day, till)) {
    // Owed again once some of it went out: those documents carry the totals from before.
    if (owed->done.Size() == 0) return false;
    owed_closings.Afresh(*owed);
    return true;
  }
  return owed_closings.Owe(day, till, ctx.clock.Now()) != nullptr;
}

void ResendOwedClosings(JobContext& ctx) {
  if (ctx.state.owed_closings.empty()) return;
  const DateTime now = ctx.clock.Now();
  bool reopened = false;
  // By index: the resend may not add to the list, but the entries move as one is erased.
  for (size_t i = 0; i < ctx.state.owed_closings.size();) {
    if (ctx.StopRequested()) return;
    OwedClosing& owed = ctx.state.owed_closings[i];
    if (!Due(owed, now)) {
      ++i;
      continue;
    }
    if (!reopened) {
      ctx.store.Reopen();
      reopened = true;
    }
    std::string error;
    try {
      if (!ctx.resend_owed_closing)
        throw ENotAvailable("Reenvio do fechamento de caixa não ligado ao trabalho");
      ctx.resend_owed_closing(owed, owed.done);
    } catch (const Exception& e) {
      error = e.kind() + " - " + e.what();
    }
    if (error.empty()) {
      // Settle erases this entry, so the next one takes index i and i is not advanced.
      ctx.state.owed_closings.Settle(owed);
      ctx.SaveState();
      continue;
    }
    // failures is read before Failed raises it: 0 failures picks the first wait, and any count at
    // or past the last index picks the longest.
    const size_t step =
        std::min<size_t>(static_cast<size_t>(owed.failures), kWaitSeconds.size() - 1);
    ctx.state.owed_closings.Failed(owed, now.AddSeconds(kWaitSeconds[step]));
    // Saved before logging, so a log that cannot be written never loses the new retry time.
    ctx.SaveState();
    ctx.DoSaveLog(log_text::OwedClosingRetry(owed.day.ToDateText(ctx.date_separator), owed.till,
                                             StampText(owed.retry_at, ctx.date_separator),
                                             owed.failures, error));
    ++i;
  }
}

}  // namespace zv
