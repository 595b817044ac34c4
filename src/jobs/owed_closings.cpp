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

bool Due(const OwedClosing& o, DateTime now) {
  if (o.retry_at <= now) return true;
  const int64_t ahead_s = (o.retry_at.micros() - now.micros()) / DateTime::kMicrosPerSecond;
  return ahead_s > kWaitSeconds.back();
}

}  // namespace

bool OweClosing(JobContext& ctx, DateTime day, const std::string& till) {
  if (OwedClosing* owed = ctx.state.FindOwedClosing(day, till)) {
    if (owed->done.Size() == 0) return false;
    owed->done.Clear();
    return true;
  }
  OwedClosing owed;
  owed.day = day.Date();
  owed.till = till;
  owed.since = ctx.clock.Now();
  ctx.state.owed_closings.push_back(std::move(owed));
  return true;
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
      ctx.state.owed_closings.erase(ctx.state.owed_closings.begin() + static_cast<long>(i));
      ctx.SaveState();
      continue;
    }
    ++owed.failures;
    const size_t step =
        std::min<size_t>(static_cast<size_t>(owed.failures - 1), kWaitSeconds.size() - 1);
    owed.retry_at = now.AddSeconds(kWaitSeconds[step]);
    ctx.SaveState();
    ctx.DoSaveLog(log_text::OwedClosingRetry(owed.day.ToDateText(ctx.date_separator), owed.till,
                                             StampText(owed.retry_at, ctx.date_separator),
                                             owed.failures, error));
    ++i;
  }
}

}  // namespace zv
