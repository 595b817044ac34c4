/*
 * Names each sync-cycle job for the log and keeps, per job, the time before which it is passed
 * over after failing. Fail counts failures in a row and sets the retry time from the wait table,
 * InForce tests that time against now, Clear drops it after a success, and Set puts back a retry
 * read from the log. RetryLogLine writes the notice line that ReadRetryNotices parses back.
 */
#include "service/job_retry.h"

#include <algorithm>
#include <cstdio>

#include "base/log_texts.h"

namespace zv {

// These texts are matched against the job field of log notices, so renaming one leaves older
// notices unmatched.
const char* JobName(ZentroviaJob job) {
  switch (job) {
    case ZentroviaJob::VerificaReenvio:
      return "VerificaReenvio";
    case ZentroviaJob::AtualizaPromo:
      return "AtualizaPromo";
    case ZentroviaJob::FechamentoCaixa:
      return "FechamentoCaixaZentrovia";
    case ZentroviaJob::EnviarVendas:
      return "EnviarVendasZentrovia";
  }
  return "?";
}

int64_t TJobRetryTimes::WaitSeconds(int failures) {
  // Failures 0 and 1 both use step 0, 3 uses step 2, and 9 is capped at the last step, 4.
  const size_t step =
      std::min<size_t>(static_cast<size_t>(std::max(failures, 1) - 1), kWaitSeconds.size() - 1);
  return kWaitSeconds[step];
}

bool TJobRetryTimes::InForce(ZentroviaJob job, DateTime now) const {
  const std::optional<JobRetry>& r = Of(job);
  // A retry time further ahead than its own wait was set before the clock went back: it is
  // over (see TSyncCycle::PauseInForce).
  return r && r->until > now && r->until <= now.AddSeconds(WaitSeconds(r->failures));
}

const JobRetry& TJobRetryTimes::Fail(ZentroviaJob job, DateTime now, const std::string& error) {
  // The enum value indexes the four slots, one for each job.
  std::optional<JobRetry>& r = retries_[static_cast<size_t>(job)];
  const int failures = r ? r->failures + 1 : 1;
  // The first failure gets failures 1 and until now plus kWaitSeconds[0].
  r = JobRetry{now.AddSeconds(WaitSeconds(failures)), failures, error};
  return *r;
}

void TJobRetryTimes::Clear(ZentroviaJob job) {
  retries_[static_cast<size_t>(job)].reset();
}

void TJobRetryTimes::Set(ZentroviaJob job, JobRetry retry) {
  retries_[static_cast<size_t>(job)] = std::move(retry);
}

const std::optional<JobRetry>& TJobRetryTimes::Of(ZentroviaJob job) const {
  return retries_[static_cast<size_t>(job)];
}

std::string RetryLogLine(ZentroviaJob job, const JobRetry& retry, char date_separator,
                         char time_separator) {
  const DateParts p = retry.until.Parts();
  char when[40];
  // Fixed widths put the fields at the offsets ReadStamp expects, so each separator must be one
  // character.
  std::snprintf(when, sizeof when, "%02d%c%02d%c%04d %02d%c%02d%c%02d", p.day, date_separator,
                p.month, date_separator, p.year, p.hour, time_separator, p.minute, time_separator,
                p.second);
  return log_text::kJobRetryHead + std::string(JobName(job)) + log_text::kJobRetryMiddle + when +
         log_text::kFailureHead + std::to_string(retry.failures) + "): " + retry.error;
}

}  // namespace zv
