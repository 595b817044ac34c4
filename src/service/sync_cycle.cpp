// The sync cycle: one tick of ZentroviaTimer runs at most one job.

#include "service/sync_cycle.h"

#include <exception>
#include <optional>

#include "base/errors.h"
#include "base/log_texts.h"
#include "base/text.h"
#include "base/timing.h"
#include "jobs/job_guard.h"
#include "os/system.h"

namespace zv {

namespace {

using timing::kIntervalAfterJobMs;
using timing::kIntervalOtherwiseMs;
using timing::kLongPauseSeconds;
using timing::kPromotionSpacingMinutes;
using timing::kShortPauseSeconds;

}  // namespace

// "12007", or the system's text for it with only the letters A to Z lowered.
bool TSyncCycle::IsNameResolutionFailure(const std::string& text) {
  if (text.find("12007") != std::string::npos) return true;
  return AsciiLower(text).find("não pôde ser resolvido") != std::string::npos;
}

bool JobIsDue(ZentroviaJob job, const IntegrationSettings& settings, DateTime now, DateTime today) {
  // A stamp is the clock's reading when its job last ran. One that lies further ahead than
  // the job's spacing was written while the clock ran ahead and has since been set back: it
  // says nothing about when the job ran, and trusting it would hold the job back for as
  // long as the clock was wrong. The job is due; its run writes a stamp on the clock as it
  // now stands.
  switch (job) {
    case ZentroviaJob::VerificaReenvio:
      return today > settings.zentrovia_verificareenvio ||
             settings.zentrovia_verificareenvio > now.AddDays(1);
    case ZentroviaJob::AtualizaPromo:
      return now.AddMinutes(-kPromotionSpacingMinutes) > settings.zentrovia_verificapromo ||
             settings.zentrovia_verificapromo > now.AddMinutes(kPromotionSpacingMinutes);
    case ZentroviaJob::FechamentoCaixa:
      return today > settings.zentrovia_ultcaixa;
    case ZentroviaJob::EnviarVendas:
      return true;
  }
  return true;
}

ZentroviaJob ChooseJob(const IntegrationSettings& settings, DateTime now, DateTime today,
                       const TJobRetryTimes& retries) {
  for (ZentroviaJob job : {ZentroviaJob::VerificaReenvio, ZentroviaJob::AtualizaPromo,
                           ZentroviaJob::FechamentoCaixa}) {
    if (JobIsDue(job, settings, now, today) && !retries.InForce(job, now)) return job;
  }
  return ZentroviaJob::EnviarVendas;
}

ZentroviaJob ChooseJob(const IntegrationSettings& settings, DateTime now, DateTime today) {
  return ChooseJob(settings, now, today, TJobRetryTimes());
}

std::optional<JobRetry> TSyncCycle::JobFailed(std::optional<ZentroviaJob> job, DateTime now,
                                              DateTime today, const std::string& error) {
  if (!job || *job == ZentroviaJob::EnviarVendas) return std::nullopt;
  // A job whose own cursor or stamp moved has done its work, even when a log line after it
  // failed; the cycle still pauses for that error.
  if (!JobIsDue(*job, settings_, now, today)) {
    retries_.Clear(*job);
    return std::nullopt;
  }
  return retries_.Fail(*job, now, error);
}

void TSyncCycle::SetPause(DateTime now, int64_t seconds) {
  FCooldownUntil = now.AddSeconds(seconds);
  pause_s_ = seconds;
}

bool TSyncCycle::PauseInForce(DateTime now) const {
  if (!(FCooldownUntil > DateTime()) || !(FCooldownUntil > now)) return false;
  // A pause ends no later than its own length after it began. One that lies further ahead
  // was set before the clock went back: how much of it has passed cannot be told, and
  // honouring it would idle the service for as long as the clock was ahead. It is over;
  // a job that fails again sets a new one on the clock as it now stands. (A clock set
  // forward only ends a pause early.)
  return FCooldownUntil <= now.AddSeconds(pause_s_);
}

void TSyncCycle::NoteDrain(DrainEnd end) {
  const char* line = nullptr;
  if (end == DrainEnd::Bound && !draining_) {
    draining_ = true;
    line = log_text::kBacklogDraining;
  } else if (end == DrainEnd::NoneWaiting && draining_) {
    draining_ = false;
    line = log_text::kBacklogDrained;
  } else if (end == DrainEnd::Interrupted) {
    // A pause request lets one document out per cycle: at the interval, not back to back.
    draining_ = false;
  }
  if (!line) return;
  // The job is done and its cursors moved: a log that cannot take the line fails nothing.
  try {
    log_(line);
  } catch (const std::exception& log_failure) {
    ReportOutsideLog(std::string("SrvZentrovia: ") + line +
                     " (the log cannot be written: " + log_failure.what() + ")");
  }
}

CycleOutcome TSyncCycle::Run() {
  // Every way out leaves the timer running.
  struct RearmGuard {
    IZentroviaTimer& timer;
    ~RearmGuard() {
      if (!timer.Enabled()) timer.Rearm(kIntervalOtherwiseMs);
    }
  } rearm_guard{timer_};

  timer_.Disable();
  const DateTime now = clock_.Now();
  const DateTime today = now.Date();

  if (PauseInForce(now)) {
    timer_.Rearm(kIntervalOtherwiseMs);
    return CycleOutcome::Paused;
  }

  // The job this cycle runs, once chosen: an error after that is the job's.
  std::optional<ZentroviaJob> running;
  try {
    if (!steps_.isInternetOk()) {
      log_(log_text::kInternetDown);
      SetPause(now, kLongPauseSeconds);
      log_(log_text::InternetPause());
      timer_.Rearm(kIntervalOtherwiseMs);
      return CycleOutcome::ProbeFailed;
    }
    if (!steps_.DbConnected()) {
      log_(log_text::kDbDisconnected);
      steps_.IniConn();
      timer_.Rearm(kIntervalOtherwiseMs);
      return CycleOutcome::Connected;
    }
    const ZentroviaJob job = NextJob(now, today);
    sales_turn_ = false;
    running = job;
    RunJobGuarded([&] { steps_.RunJob(job); });
    // The resend poll and the promotion import catch some of their errors themselves and
    // return with their stamp where it was: that is a failure too, or the job would be
    // chosen again at once. (The daily closing raises its errors; it may return with a day
    // still due when the store server has not finished that day.)
    const bool stamped_job =
        job == ZentroviaJob::VerificaReenvio || job == ZentroviaJob::AtualizaPromo;
    if (stamped_job && JobIsDue(job, settings_, now, today) && steps_.JobYielded()) {
      sales_turn_ = true;
    } else if (stamped_job && JobIsDue(job, settings_, now, today) && !steps_.StopRequested()) {
      throw Exception("EJobIncomplete", JobName(job) + std::string(log_text::kJobIncompleteMiddle) +
                                            (job == ZentroviaJob::AtualizaPromo
                                                 ? IntegrationSettings::kVerificaPromo
                                                 : IntegrationSettings::kVerificaReenvio));
    }
    retries_.Clear(job);
    FCooldownUntil = DateTime();
    // A stop or pause leaves a backlog as it was; the other jobs leave it to the uploads.
    if (job == ZentroviaJob::EnviarVendas) NoteDrain(steps_.JobDrainEnd());
    timer_.Rearm(draining_ ? timing::kDrainBreathMs : kIntervalAfterJobMs);
    return CycleOutcome::JobDone;
  } catch (const Exception& e) {
    // The pause ends a backlog's run of cycles; the uploads' next bound starts another.
    draining_ = false;
    const std::string text = e.kind() + " - " + e.what();
    const std::optional<JobRetry> retry = JobFailed(running, now, today, text);
    // The pause does not depend on the log: a log that cannot be written must not turn a
    // failing job into one retried every 30 seconds.
    const bool name_resolution = IsNameResolutionFailure(text);
    SetPause(now, name_resolution ? kLongPauseSeconds : kShortPauseSeconds);
    timer_.Rearm(kIntervalOtherwiseMs);
    try {
      log_(log_text::kTimerError + text);
      if (name_resolution) log_(log_text::DnsPause());
      if (retry) log_(RetryLogLine(*running, *retry, date_separator_, time_separator_));
    } catch (const std::exception& log_failure) {
      // The error and the log's own failure go where the system keeps such reports.
      ReportOutsideLog(std::string("SrvZentrovia: ") + log_text::kTimerError + text +
                       " (the log cannot be written: " + log_failure.what() + ")");
    }
    return CycleOutcome::JobFailed;
  } catch (const std::exception& e) {
    draining_ = false;
    // Not one of the service's own errors: reported outside the log, the cycle goes on.
    JobFailed(running, now, today, e.what());
    ReportOutsideLog(std::string("SrvZentrovia: ") + e.what());
    return CycleOutcome::JobFailed;
  } catch (...) {
    draining_ = false;
    JobFailed(running, now, today, "unknown error");
    ReportOutsideLog("SrvZentrovia: unknown error in the sync cycle");
    return CycleOutcome::JobFailed;
  }
}

}  // namespace zv
