/*
 * Rebuilds the jobs' retry times from the end of the service log for the status report.
 * ReadJobRetries reads the file's tail, and ReadRetryNotices keeps each job's latest notice
 * written since the last start or disconnect line. ReadJobRetries loads the notices of the three
 * due-tested jobs into a TJobRetryTimes. WriteJobRetrySection prints the notices against now, and
 * WriteJobRetryStatus does both and returns the times.
 */
#include "service/job_retry_status.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string_view>

#include "base/log_texts.h"
#include "os/system.h"
#include "service/log_tail.h"
#include "service/sync_cycle.h"

namespace zv {

namespace {

// Enough for days of a busy log; the retry lines of a lasting failure come every 15 minutes.
constexpr std::streamoff kTailBytes = 512 * 1024;

constexpr std::string_view kNoticeHead = log_text::kJobRetryHead;
constexpr std::string_view kNoticeMiddle = log_text::kJobRetryMiddle;
constexpr std::string_view kFailureHead = log_text::kFailureHead;
// Lines after which no retry time of an earlier process holds (their beginnings).
constexpr std::string_view kStartLines[] = {log_text::kServiceStartedHead,
                                            log_text::kDbDisconnected};

// "dd/mm/yyyy hh:nn:ss" with any one-character separators.
bool ReadStamp(std::string_view s, size_t at, DateTime& out) {
  DateParts p;
  // The offsets skip the separator characters without checking them, so any one-character
  // separators pass.
  if (!ReadDigits(s, at, 2, p.day) || !ReadDigits(s, at + 3, 2, p.month) ||
      !ReadDigits(s, at + 6, 4, p.year) || !ReadDigits(s, at + 11, 2, p.hour) ||
      !ReadDigits(s, at + 14, 2, p.minute) || !ReadDigits(s, at + 17, 2, p.second)) {
    return false;
  }
  // FromParts may throw on parts such as a 31st of February; the line is then skipped rather than
  // ending the read.
  try {
    out = DateTime::FromParts(p);
  } catch (...) {
    return false;
  }
  return true;
}

// The length of "dd/mm/yyyy hh:nn:ss".
constexpr size_t kStampChars = 19;
constexpr std::string_view kLineSeparator = " - ";

}  // namespace

std::vector<RetryNotice> ReadRetryNotices(const std::string& log_text) {
  std::vector<RetryNotice> notices;
  std::string_view rest(log_text);
  // Only lines shaped "<stamp> - <message>" are looked at; all others are skipped.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line with no newline empties rest, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    DateTime logged;
    if (!ReadStamp(line, 0, logged) ||
        line.substr(kStampChars, kLineSeparator.size()) != kLineSeparator)
      continue;
    const std::string_view msg = line.substr(kStampChars + kLineSeparator.size());
    // Retry times live only in a process's memory, so a start or disconnect line drops every
    // notice read so far.
    if (std::any_of(std::begin(kStartLines), std::end(kStartLines),
                    [&](std::string_view start) { return msg.substr(0, start.size()) == start; })) {
      notices.clear();
      continue;
    }
    if (msg.substr(0, kNoticeHead.size()) != kNoticeHead) continue;
    const size_t middle = msg.find(kNoticeMiddle);
    if (middle == std::string_view::npos) continue;
    RetryNotice n;
    // The job name is the text between the notice head and its middle.
    n.job = std::string(msg.substr(kNoticeHead.size(), middle - kNoticeHead.size()));
    n.logged = logged;
    const size_t at = middle + kNoticeMiddle.size();
    if (!ReadStamp(msg, at, n.until)) continue;
    std::string_view tail = msg.substr(at + kStampChars);
    if (tail.substr(0, kFailureHead.size()) != kFailureHead) continue;
    tail.remove_prefix(kFailureHead.size());
    const size_t close = tail.find("): ");
    // The count must be one to six digits; after the failure head, "3): timeout" gives close 1,
    // failures 3 and error "timeout".
    if (close == std::string_view::npos || close == 0 || close > 6 ||
        !ReadDigits(tail, 0, close, n.failures)) {
      continue;
    }
    n.error = std::string(tail.substr(close + 3));
    // A newer notice for the same job replaces the older one and moves to the end, so the list
    // runs in order of each job's latest notice.
    notices.erase(std::remove_if(notices.begin(), notices.end(),
                                 [&](const RetryNotice& old) { return old.job == n.job; }),
                  notices.end());
    notices.push_back(std::move(n));
  }
  return notices;
}

RetryLogRead ReadJobRetries(const std::string& log_path) {
  RetryLogRead read;
  std::error_code ec;
  // A missing or unreadable log leaves log_found false, which the section prints as "(no log)".
  if (!std::filesystem::exists(log_path, ec)) return read;
  std::string raw;
  // A log that cannot be read from its end shows no retry times; its tail section says why.
  if (!ReadFileTail(log_path, static_cast<size_t>(kTailBytes), &raw, nullptr)) return read;
  read.log_found = true;

  read.notices = ReadRetryNotices(AnsiToUtf8(raw));
  for (const RetryNotice& n : read.notices) {
    // EnviarVendas notices are still listed but set no retry time.
    for (ZentroviaJob job : {ZentroviaJob::VerificaReenvio, ZentroviaJob::AtualizaPromo,
                             ZentroviaJob::FechamentoCaixa}) {
      if (n.job == JobName(job)) read.times.Set(job, JobRetry{n.until, n.failures, n.error});
    }
  }
  return read;
}

void WriteJobRetrySection(std::ostream& out, const RetryLogRead& read, DateTime now) {
  out << "\nJob retry times (from the tail of Zentrovia.log)\n";
  if (!read.log_found) {
    out << "  (no log)\n";
    return;
  }
  if (read.notices.empty()) {
    out << "  none: no job failed since the service started\n";
    return;
  }
  for (const RetryNotice& n : read.notices) {
    std::string name = n.job;
    // Pads the name to 27 characters, with at least one space after it: "AtualizaPromo" (13) gets
    // 14 spaces.
    name.resize(std::max<size_t>(name.size() + 1, 27), ' ');
    out << "  " << name;
    if (n.until > now) {
      out << "passed over until " << n.until.ToText().substr(0, 19);
    } else {
      // The job ran again after this; a new failure would have written a newer line.
      out << "retry time over since " << n.until.ToText().substr(0, 19);
    }
    out << "; failed " << n.failures << (n.failures == 1 ? " time" : " times")
        << " in a row, last at " << n.logged.ToText().substr(0, 19) << ": " << n.error << "\n";
  }
}

// Prints the section and hands back the rebuilt times, so the caller needs only one read of the
// log.
TJobRetryTimes WriteJobRetryStatus(std::ostream& out, const std::string& log_path, DateTime now) {
  RetryLogRead read = ReadJobRetries(log_path);
  WriteJobRetrySection(out, read, now);
  return read.times;
}

}  // namespace zv
