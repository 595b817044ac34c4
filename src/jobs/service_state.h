#pragma once
// What the service keeps across a restart besides the cursors of the store's `padrao` row, in
// one small file of its own beside the executable, next to the log ("Zentrovia.state"):
//  - the sale numbers and cancellation codes the cursors passed while the store had no row
//    for them (a till that took a number before another and committed after it), looked for
//    again until they turn up or are a day old;
//  - what an unfinished resend poll has already posted, so that a restart within its day does
//    not post it again;
//  - what an unfinished promotion import has already written;
//  - the closing resends that later-day cancellations owe, with their retry times;
//  - what the recent days' closings posted (jobs/closings_counted.h).
// The file is written whole at every change (os/system.h ReplaceFileWhole) and read when the
// service starts. A missing file is an empty state; a damaged one is logged and the service
// starts empty: what is lost then is what a restart lost before the file existed.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/log_sink.h"
#include "jobs/closings_counted.h"

namespace zv {

// The parts of one piece of work already done, by name.
class DoneParts {
 public:
  bool Done(const std::string& key) const { return done_.count(key) != 0; }
  void MarkDone(const std::string& key) { done_.insert(key); }
  void Clear() { done_.clear(); }
  size_t Size() const { return done_.size(); }
  const std::set<std::string>& Keys() const { return done_; }

 private:
  std::set<std::string> done_;
};

// What an unfinished resend poll has already posted with a verdict, by document: a poll that
// an error or its time bound ended goes on from there in a later cycle, also after a restart,
// instead of posting it all again.
class ResendProgress : public DoneParts {
 public:
  // The progress belongs to the poll that was due since `last_poll`: a poll moved meanwhile
  // (completed, or set by hand in `padrao`) starts afresh. Answers whether it was kept.
  bool Begin(DateTime last_poll) {
    const bool kept = last_poll == last_poll_;
    if (!kept) Clear();
    last_poll_ = last_poll;
    return kept;
  }
  DateTime Poll() const { return last_poll_; }

 private:
  DateTime last_poll_;
};

// The closing of one day and till that a later-day cancellation changed and that has still to
// be posted again.
struct OwedClosing {
  DateTime day;       // the sale's day
  std::string till;   // the sale's till, as text
  DateTime since;     // when the cancellation was posted
  DateTime retry_at;  // not tried before this time; zero: at once
  int failures = 0;   // failed tries in a row
  DoneParts done;     // the documents of the resend that already have a verdict
};

class ServiceState {
 public:
  // Sale numbers and cancellation codes the cursor passed with no row in the store, each with
  // the moment it was passed.
  std::map<int64_t, DateTime> sale_gaps;
  std::map<int64_t, DateTime> cancellation_gaps;
  ResendProgress resend_poll;
  // The promotion import left unfinished by its time bound: the stamp it started from and the
  // promotions it wrote.
  DateTime promotion_import;
  std::set<int64_t> promotions_done;
  std::vector<OwedClosing> owed_closings;
  ClosingsCounted closings_counted;

  bool Empty() const;
  // The file's text, and back. Parse answers false, with the reason, for a text that is not a
  // whole state file; *this is then left empty.
  std::string Serialize() const;
  bool Parse(const std::string& text, std::string* why);

  // The closing owed for that day and till, nullptr when none.
  OwedClosing* FindOwedClosing(DateTime day, const std::string& till);
};

// Where the state lives. Without a path (a context a test builds) it lives in memory only.
class StateFile {
 public:
  StateFile() = default;
  explicit StateFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // Reads the file into `state`. A missing file leaves the state empty; a damaged or
  // unreadable one is reported through `log` (when it can be written) and the state starts
  // empty. Never raises.
  void Load(ServiceState& state, const LogSink& log) const;
  // Writes the state whole; raises EInOutError when it cannot (the old file then stays).
  void Save(const ServiceState& state) const;

 private:
  std::string path_;
};

// The file's name beside the executable.
inline constexpr const char* kStateFileName = "Zentrovia.state";

}  // namespace zv
