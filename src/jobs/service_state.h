#pragma once
// What the service keeps across a restart besides the cursors of the store's `padrao` row, in
// one small file of its own beside the executable, next to the log ("Zentrovia.state"). Each
// concern is a type of its own with the operations the jobs use:
//  - RememberedNumbers: the sale numbers and cancellation codes the cursors passed while the
//    store had no row for them (a till that took a number before another and committed after
//    it), looked for again until they are sent, or given up when the store still lacks them
//    after a day;
//  - JobProgress: what an unfinished job done in parts (the resend poll, the promotion
//    import) already did, tied to the job's stamp as the store holds it;
//  - OwedClosings: the closing resends that later-day cancellations owe, with their retry
//    times;
//  - KeptCursors: a cursor the store refused to store after the platform gave its verdict, so
//    that the next cycle stores it instead of posting the document again;
//  - ClosingsCounted: what the recent days' closings posted (jobs/closings_counted.h).
// Every change is noted as one line; a save appends the lines noted since the last one (its cost
// follows what changed, not the file's size), and the file is rewritten whole (os/system.h
// ReplaceFileWhole) only to compact it. The file names the store it belongs to. A file that
// cannot be read, in whole or in one line, or that belongs to another store, is logged and set
// aside: the service then starts empty, which costs what a restart cost before the file existed.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/integration_settings.h"
#include "base/log_sink.h"
#include "jobs/closings_counted.h"
#include "jobs/state_changes.h"

namespace zv {

// The parts of one piece of work already done, by name.
class DoneParts {
 public:
  bool Done(const std::string& key) const { return done_.count(key) != 0; }
  void MarkDone(const std::string& key);
  size_t Size() const { return done_.size(); }
  const std::set<std::string>& Keys() const { return done_; }

  // Where the marks are noted for the file: `line` + the key; none: in memory only.
  void NoteIn(StateChanges* changes, std::string line) {
    changes_ = changes;
    line_ = std::move(line);
  }

 protected:
  void Clear() { done_.clear(); }
  void Insert(const std::string& key) { done_.insert(key); }
  StateChanges* changes_ = nullptr;
  std::string line_;

 private:
  std::set<std::string> done_;
};

// The progress of a job done in parts (the resend poll, the promotion import): what a part that
// an error, a stop or its time bound ended already did, so that the next part, also after a
// restart, goes on after it. It belongs to the run due since the job's stamp as the store holds
// it (NULL on a fresh installation is one value like any other): a stamp moved meanwhile (by a
// completed run, or by hand in `padrao`) starts the job afresh.
class JobProgress : public DoneParts {
 public:
  // `stamp`: the stored stamp, nullopt for NULL. Answers whether the progress was kept.
  bool Resume(std::optional<DateTime> stamp);
  // The run completed: nothing of it is kept.
  void Finish();
  // Whether a run left progress.
  bool Active() const { return Size() != 0; }
  const std::optional<DateTime>& Stamp() const { return stamp_; }

  // Where the progress is noted for the file, under the job's name.
  void NoteIn(StateChanges* changes, const std::string& job);
  // For the file's reading: a mark of the run due since `stamp`.
  void Replay(std::optional<DateTime> stamp, const std::string& key);
  void ReplayFinish() { Clear(); }

 private:
  std::optional<DateTime> stamp_;
  std::string job_;
};

// Numbers a cursor passed while the store had no row to send for them, each with the moment it
// was passed.
class RememberedNumbers {
 public:
  // The most numbers of one kind remembered; the oldest go first beyond it.
  static constexpr size_t kMax = 1000;

  // Adds `numbers`, passed at `now`. Answers the numbers given up to stay within kMax (the
  // lowest first), which may include some of `numbers`.
  std::vector<int64_t> Remember(const std::vector<int64_t>& numbers, DateTime now);
  void Forget(int64_t n);
  bool Has(int64_t n) const { return numbers_.count(n) != 0; }
  bool Empty() const { return numbers_.empty(); }
  size_t Size() const { return numbers_.size(); }
  const std::map<int64_t, DateTime>& All() const { return numbers_; }

  void NoteIn(StateChanges* changes, const char* kind) {
    changes_ = changes;
    kind_ = kind;
  }
  void Replay(int64_t n, DateTime since) { numbers_[n] = since; }
  void ReplayForget(int64_t n) { numbers_.erase(n); }

 private:
  std::map<int64_t, DateTime> numbers_;
  StateChanges* changes_ = nullptr;
  const char* kind_ = "";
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

class OwedClosings {
 public:
  // Adds the closing of `day` and `till`, owed since `since`; nullptr when it is owed already.
  OwedClosing* Owe(DateTime day, const std::string& till, DateTime since);
  OwedClosing* Find(DateTime day, const std::string& till);
  // A try that failed: the next one waits until `retry_at`.
  void Failed(OwedClosing& owed, DateTime retry_at);
  // The next try posts every document of the closing again.
  void Afresh(OwedClosing& owed);
  // The closing went out: it is owed no more.
  void Settle(const OwedClosing& owed);

  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  OwedClosing& operator[](size_t i) { return list_[i]; }
  const OwedClosing& operator[](size_t i) const { return list_[i]; }
  std::vector<OwedClosing>::const_iterator begin() const { return list_.begin(); }
  std::vector<OwedClosing>::const_iterator end() const { return list_.end(); }

  void NoteIn(StateChanges* changes);
  // For the file's reading: the entry as the line says, its done marks kept.
  OwedClosing& Replay(const OwedClosing& entry);

 private:
  void NoteEntry(const OwedClosing& owed);
  std::vector<OwedClosing> list_;
  StateChanges* changes_ = nullptr;
};

// The cursors (by column of `padrao`) whose move the store refused after the platform gave its
// verdict on the document: the next cycle stores them before it posts anything.
class KeptCursors {
 public:
  void Keep(const std::string& column, int64_t value);
  std::optional<int64_t> Of(const std::string& column) const;
  void Stored(const std::string& column);
  const std::map<std::string, int64_t>& All() const { return kept_; }

  void NoteIn(StateChanges* changes) { changes_ = changes; }
  void Replay(const std::string& column, int64_t value) { kept_[column] = value; }
  void ReplayStored(const std::string& column) { kept_.erase(column); }

 private:
  std::map<std::string, int64_t> kept_;
  StateChanges* changes_ = nullptr;
};

class ServiceState {
 public:
  ServiceState();
  ServiceState(const ServiceState& other);
  ServiceState& operator=(const ServiceState& other);

  RememberedNumbers sale_gaps;
  RememberedNumbers cancellation_gaps;
  JobProgress resend_poll;
  JobProgress promotion_import;
  OwedClosings owed_closings;
  KeptCursors kept_cursors;
  ClosingsCounted closings_counted;

  bool Empty() const;
  // The store the state belongs to (empty: not known yet).
  const std::string& Store() const { return store_; }
  void SetStore(const std::string& store);

  // The file's text that rebuilds the state whole, and back. Parse reads this version's files
  // and the previous version's; it answers false, with the reason, for a text that is not a whole
  // state file; *this is then left empty.
  std::string Serialize() const;
  bool Parse(const std::string& text, std::string* why);

  // The closing owed for that day and till, nullptr when none.
  OwedClosing* FindOwedClosing(DateTime day, const std::string& till) {
    return owed_closings.Find(day, till);
  }

  // What changed since the last save, for StateFile.
  StateChanges& Changes() { return changes_; }

 private:
  void Bind();
  bool ParseVersion1(const std::string& text, std::string* why);
  bool ParseVersion2(const std::string& text, std::string* why);
  std::string store_;
  StateChanges changes_;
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
  // Ties the state to the store it is used with: a state of another store is reported through
  // `log` like a damaged file and the service goes on without it. Never raises.
  void BindToStore(ServiceState& state, const std::string& store, const LogSink& log) const;
  // Writes what changed since the last save; raises EInOutError when it cannot (the changes are
  // then kept for the next save, and the file stays readable).
  void Save(ServiceState& state) const;

 private:
  std::string path_;
  // Lines in the file beyond the whole state's: past a bound the file is written whole again.
  mutable size_t appended_ = 0;
  // The file must be written whole at the next save (its content is not this state's base).
  mutable bool rewrite_ = true;
};

// The store a state belongs to, as its file names it: the tax number of the store's `padrao`
// row. It identifies the pharmacy whatever server or path its database is reached by, and stays
// the same when the database moves or is restored from a backup.
std::string StateStoreName(const IntegrationSettings& settings);

// The file's name beside the executable.
inline constexpr const char* kStateFileName = "Zentrovia.state";

}  // namespace zv
