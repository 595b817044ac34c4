/*
 * Keeps what the service must hold across restarts in one text file of tab-separated lines, and
 * reads it back. Bind points every part of ServiceState at the shared changes_, where each edit
 * notes one line; StateFile::Save appends those lines, or writes the whole state from Serialize
 * when a rewrite is due. Version 2 files are replayed whole-state lines first, then appended
 * changes in file order, so a later line overrides an earlier one. An unreadable file is logged
 * and replaced by an empty state.
 */
#include "jobs/service_state.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "base/errors.h"
#include "base/log_texts.h"
#include "os/system.h"

namespace zv {

namespace {

constexpr const char* kHeader1 = "SrvZentrovia state 1";
constexpr const char* kHeader = "SrvZentrovia state 2";
constexpr const char* kEnd = "end";
// A stamp the store holds as NULL.
constexpr const char* kNullStamp = "NULL";
// The jobs in parts, as the file names them.
constexpr const char* kResendJob = "resend";
constexpr const char* kPromotionJob = "promotions";

// Fixed-width yyyy-mm-dd hh:mm:ss.uuuuuu, the exact layout ReadTime scans back.
std::string TimeText(DateTime t) {
  const DateParts p = t.Parts();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.microsecond);
  return buf;
}

std::string StampText(const std::optional<DateTime>& t) {
  return t ? TimeText(*t) : kNullStamp;
}

// Leap years by the Gregorian rule: February has 29 days in 2000 and 2024, 28 in 1900 and 2023.
// ReadTime checks the month range before calling, so kDays stays in range.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ReadTime(const std::string& text, DateTime& out) {
  DateParts p;
  char tail = 0;
  // The trailing %c must stay unfilled: sscanf answers 7 only when nothing follows the
  // microseconds, so extra text gives 8 and a short text fewer, and both are refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%6d%c", &p.year, &p.month, &p.day, &p.hour,
                  &p.minute, &p.second, &p.microsecond, &tail) != 7) {
    return false;
  }
  // The day is checked against its own month, so 2023-02-29 is refused.
  if (p.year < 1899 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour > 23 || p.minute > 59 || p.second > 59 ||
      p.hour < 0 || p.minute < 0 || p.second < 0 || p.microsecond < 0) {
    return false;
  }
  out = DateTime::FromParts(p);
  return true;
}

bool ReadStamp(const std::string& text, std::optional<DateTime>& out) {
  if (text == kNullStamp) {
    out.reset();
    return true;
  }
  DateTime t;
  if (!ReadTime(text, t)) return false;
  out = t;
  return true;
}

// The whole text must be the number: 12 passes, while 12x, a leading space, +12 and an empty text
// fail.
bool ReadInt(const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out);
  return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// A text field: no tab or line break may reach the file.
std::string Field(std::string text) {
  // Tabs and line breaks become spaces, so a value can never split its line or shift its fields;
  // it reads back with spaces in their place.
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Always answers at least one field, so f[0] exists even for an empty line; two tabs in a row give
// an empty field between them, and a trailing tab an empty last one.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    const size_t length = tab == std::string::npos ? std::string::npos : tab - start;
    fields.push_back(line.substr(start, length));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// An "owed-closing" line, the same in both versions of the file.
bool ReadOwedClosing(const std::vector<std::string>& f, OwedClosing& o) {
  // Fields 1 to 5 are day, since, retry time, failure count and till; callers check for six fields
  // first. The count is read as 64-bit and bounded before it is narrowed to int.
  int64_t failures = 0;
  if (!ReadTime(f[1], o.day) || !ReadTime(f[2], o.since) || !ReadTime(f[3], o.retry_at) ||
      !ReadInt(f[4], failures) || failures < 0 || failures > 1000000) {
    return false;
  }
  o.failures = static_cast<int>(failures);
  o.till = f[5];
  return true;
}

std::string OwedKey(const OwedClosing& o) {
  return TimeText(o.day) + "\t" + Field(o.till);
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

// Only a new key notes a line, so marking a part twice writes it once; with no changes bound the
// mark stays in memory only.
void DoneParts::MarkDone(const std::string& key) {
  if (done_.insert(key).second && changes_) changes_->Note(line_ + Field(key));
}

// The same stamp on an active run resumes it with its done keys and answers true. Any other stamp
// finishes the old run, noting progress-end when it was active, and starts an empty run under the
// new stamp, answering false.
bool JobProgress::Resume(std::optional<DateTime> stamp) {
  if (Active() && stamp == stamp_) return true;
  Finish();
  stamp_ = stamp;
  NoteIn(changes_, job_);
  return false;
}

void JobProgress::Finish() {
  if (!Active()) return;
  Clear();
  if (changes_) changes_->Note("progress-end\t" + job_);
}

void JobProgress::NoteIn(StateChanges* changes, const std::string& job) {
  job_ = job;
  DoneParts::NoteIn(changes, "progress-done\t" + job_ + "\t" + StampText(stamp_) + "\t");
}

// Used on load: a done line under another stamp, or after the run finished, starts a fresh run, so
// only the keys of the last stamp in the file survive.
void JobProgress::Replay(std::optional<DateTime> stamp, const std::string& key) {
  if (stamp != stamp_ || !Active()) {
    Clear();
    stamp_ = stamp;
    NoteIn(changes_, job_);
  }
  Insert(key);
}

std::vector<int64_t> RememberedNumbers::Remember(const std::vector<int64_t>& numbers,
                                                 DateTime now) {
  // A number already present keeps its first time and writes no line.
  for (int64_t n : numbers) {
    if (numbers_.emplace(n, now).second && changes_)
      changes_->Note(std::string(kind_) + "\t" + std::to_string(n) + "\t" + TimeText(now));
  }
  std::vector<int64_t> dropped;
  // While over kMax, the entry at the start of numbers_ is forgotten, each writing a -gone line;
  // the forgotten numbers are answered to the caller.
  while (numbers_.size() > kMax) {
    dropped.push_back(numbers_.begin()->first);
    Forget(numbers_.begin()->first);
  }
  return dropped;
}

void RememberedNumbers::Forget(int64_t n) {
  if (numbers_.erase(n) != 0 && changes_)
    changes_->Note(std::string(kind_) + "-gone\t" + std::to_string(n));
}

// Answers null when the day and till are owed already, so an entry is never added twice. The day
// is cut to its date and Find compares dates, so two times of one day meet the same entry.
OwedClosing* OwedClosings::Owe(DateTime day, const std::string& till, DateTime since) {
  if (Find(day, till)) return nullptr;
  OwedClosing owed;
  owed.day = day.Date();
  owed.till = till;
  owed.since = since;
  list_.push_back(std::move(owed));
  OwedClosing& added = list_.back();
  // The done set is bound to this entry's key, so parts marked later are noted under it.
  added.done.NoteIn(changes_, "owed-closing-done\t" + OwedKey(added) + "\t");
  NoteEntry(added);
  return &added;
}

OwedClosing* OwedClosings::Find(DateTime day, const std::string& till) {
  for (OwedClosing& o : list_) {
    if (o.day == day.Date() && o.till == till) return &o;
  }
  return nullptr;
}

// The noted line carries the raised count together with the new retry time.
void OwedClosings::Failed(OwedClosing& owed, DateTime retry_at) {
  ++owed.failures;
  owed.retry_at = retry_at;
  NoteEntry(owed);
}

// Empties the done set and notes owed-closing-afresh, which on load empties it again, so parts
// done before that line no longer count.
void OwedClosings::Afresh(OwedClosing& owed) {
  owed.done = DoneParts();
  owed.done.NoteIn(changes_, "owed-closing-done\t" + OwedKey(owed) + "\t");
  if (changes_) changes_->Note("owed-closing-afresh\t" + OwedKey(owed));
}

void OwedClosings::Settle(const OwedClosing& owed) {
  // The key is built first, since erasing destroys owed. The entry is found by address, so only
  // the object passed in goes; the ones after it move up one place.
  const std::string key = OwedKey(owed);
  const auto it =
      std::find_if(list_.begin(), list_.end(), [&](const OwedClosing& o) { return &o == &owed; });
  if (it == list_.end()) return;
  list_.erase(it);
  if (changes_) changes_->Note("owed-closing-gone\t" + key);
}

void OwedClosings::NoteIn(StateChanges* changes) {
  changes_ = changes;
  for (OwedClosing& o : list_) o.done.NoteIn(changes_, "owed-closing-done\t" + OwedKey(o) + "\t");
}

// On load, a later owed-closing line for the same day and till updates the times and count but
// keeps the parts already marked done.
OwedClosing& OwedClosings::Replay(const OwedClosing& entry) {
  OwedClosing* o = Find(entry.day, entry.till);
  if (!o) {
    list_.push_back(entry);
    o = &list_.back();
  } else {
    o->since = entry.since;
    o->retry_at = entry.retry_at;
    o->failures = entry.failures;
  }
  o->done.NoteIn(changes_, "owed-closing-done\t" + OwedKey(*o) + "\t");
  return *o;
}

void OwedClosings::NoteEntry(const OwedClosing& o) {
  if (!changes_) return;
  changes_->Note("owed-closing\t" + TimeText(o.day) + "\t" + TimeText(o.since) + "\t" +
                 TimeText(o.retry_at) + "\t" + std::to_string(o.failures) + "\t" + Field(o.till));
}

void KeptCursors::Keep(const std::string& column, int64_t value) {
  kept_[column] = value;
  if (changes_) changes_->Note("cursor\t" + Field(column) + "\t" + std::to_string(value));
}

std::optional<int64_t> KeptCursors::Of(const std::string& column) const {
  const auto it = kept_.find(column);
  if (it == kept_.end()) return std::nullopt;
  return it->second;
}

void KeptCursors::Stored(const std::string& column) {
  if (kept_.erase(column) != 0 && changes_) changes_->Note("cursor-stored\t" + Field(column));
}

ServiceState::ServiceState() {
  Bind();
}

// Bind points the copied parts at this object's own changes_ rather than at the source's.
ServiceState::ServiceState(const ServiceState& other)
    : sale_gaps(other.sale_gaps),
      cancellation_gaps(other.cancellation_gaps),
      resend_poll(other.resend_poll),
      promotion_import(other.promotion_import),
      owed_closings(other.owed_closings),
      kept_cursors(other.kept_cursors),
      closings_counted(other.closings_counted),
      store_(other.store_),
      changes_(other.changes_) {
  Bind();
}

ServiceState& ServiceState::operator=(const ServiceState& other) {
  if (this == &other) return *this;
  sale_gaps = other.sale_gaps;
  cancellation_gaps = other.cancellation_gaps;
  resend_poll = other.resend_poll;
  promotion_import = other.promotion_import;
  owed_closings = other.owed_closings;
  kept_cursors = other.kept_cursors;
  closings_counted = other.closings_counted;
  store_ = other.store_;
  changes_ = other.changes_;
  Bind();
  return *this;
}

void ServiceState::Bind() {
  sale_gaps.NoteIn(&changes_, "sale-gap");
  cancellation_gaps.NoteIn(&changes_, "cancellation-gap");
  resend_poll.NoteIn(&changes_, kResendJob);
  promotion_import.NoteIn(&changes_, kPromotionJob);
  owed_closings.NoteIn(&changes_);
  kept_cursors.NoteIn(&changes_);
  closings_counted.NoteIn(&changes_);
}

void ServiceState::SetStore(const std::string& store) {
  if (store == store_) return;
  store_ = store;
  changes_.Note("store\t" + Field(store_));
}

bool ServiceState::Empty() const {
  return sale_gaps.Empty() && cancellation_gaps.Empty() && !resend_poll.Active() &&
         !promotion_import.Active() && owed_closings.empty() && kept_cursors.All().empty() &&
         closings_counted.Empty();
}

// Writes the whole state as version 2 with no change lines; each owed closing's done lines follow
// its own line, so a load finds the entry before its parts.
std::string ServiceState::Serialize() const {
  std::ostringstream out;
  out << kHeader << "\n";
  if (!store_.empty()) out << "store\t" << Field(store_) << "\n";
  for (const auto& [n, since] : sale_gaps.All())
    out << "sale-gap\t" << n << "\t" << TimeText(since) << "\n";
  for (const auto& [n, since] : cancellation_gaps.All())
    out << "cancellation-gap\t" << n << "\t" << TimeText(since) << "\n";
  for (const auto& [job, progress] :
       {std::pair<const char*, const JobProgress*>{kResendJob, &resend_poll},
        {kPromotionJob, &promotion_import}}) {
    for (const std::string& key : progress->Keys()) {
      out << "progress-done\t" << job << "\t" << StampText(progress->Stamp()) << "\t" << Field(key)
          << "\n";
    }
  }
  for (const OwedClosing& o : owed_closings) {
    out << "owed-closing\t" << TimeText(o.day) << "\t" << TimeText(o.since) << "\t"
        << TimeText(o.retry_at) << "\t" << o.failures << "\t" << Field(o.till) << "\n";
    for (const std::string& key : o.done.Keys())
      out << "owed-closing-done\t" << OwedKey(o) << "\t" << Field(key) << "\n";
  }
  for (const auto& [column, value] : kept_cursors.All())
    out << "cursor\t" << Field(column) << "\t" << value << "\n";
  closings_counted.Write(out);
  return out.str();
}

bool ServiceState::Parse(const std::string& text, std::string* why) {
  *this = ServiceState();
  const size_t first_end = text.find('\n');
  std::string first = text.substr(0, first_end);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  bool read = false;
  if (first == kHeader1) {
    read = ParseVersion1(text, why);
  } else if (first == kHeader) {
    read = ParseVersion2(text, why);
  } else if (text.empty()) {
    if (why) *why = "the file is empty";
  } else {
    if (why) *why = "not a state file of this service (first line)";
  }
  // A failed parse throws away what it read: the file loads whole or not at all.
  if (!read) *this = ServiceState();
  // Lines noted while replaying are not new changes; dropping them lets the next save write only
  // what changes after the load.
  changes_.Clear();
  return read;
}

// The file as the service wrote it whole before its changes were appended: the header, the
// concerns, then a last line "end".
bool ServiceState::ParseVersion1(const std::string& text, std::string* why) {
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  bool ended = false;
  DateTime import_stamp;
  DateTime poll_stamp;
  std::set<int64_t> promotions;
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Any line after end, even an empty one, makes the file unreadable.
    if (ended) return fail("text after the end, line " + std::to_string(number));
    if (number == 1) continue;
    if (line == kEnd) {
      ended = true;
      continue;
    }
    // An empty line gives one empty field that no tag matches, so it fails as unreadable.
    const std::vector<std::string> f = SplitTabs(line);
    const std::string& tag = f[0];
    const std::string bad = "line " + std::to_string(number) + " cannot be read";
    int64_t n = 0;
    DateTime t;
    if ((tag == "sale-gap" || tag == "cancellation-gap") && f.size() == 3) {
      if (!ReadInt(f[1], n) || !ReadTime(f[2], t)) return fail(bad);
      (tag == "sale-gap" ? sale_gaps : cancellation_gaps).Replay(n, t);
    } else if (tag == "resend-poll" && f.size() == 2) {
      if (!ReadTime(f[1], t)) return fail(bad);
      // The poll stamp applies to the done lines that follow it, until another stamp line.
      poll_stamp = t;
    } else if (tag == "resend-done" && f.size() == 2) {
      resend_poll.Replay(poll_stamp, f[1]);
    } else if (tag == "promotion-import" && f.size() == 2) {
      if (!ReadTime(f[1], import_stamp)) return fail(bad);
    } else if (tag == "promotion-done" && f.size() == 2) {
      if (!ReadInt(f[1], n)) return fail(bad);
      promotions.insert(n);
    } else if (tag == "owed-closing" && f.size() == 6) {
      OwedClosing o;
      if (!ReadOwedClosing(f, o)) return fail(bad);
      owed_closings.Replay(o);
    } else if (tag == "owed-closing-done" && f.size() == 2 && !owed_closings.empty()) {
      // A version 1 done line names no closing: it belongs to the owed closing read last, and with
      // none read yet it fails.
      owed_closings[owed_closings.size() - 1].done.MarkDone(f[1]);
    } else {
      return fail(bad);
    }
  }
  if (!ended) return fail("the file ends before its last line");
  // Promotion ids are gathered in a set and replayed after the loop under the last import stamp
  // read, so duplicates count once and their place in the file does not matter.
  for (int64_t id : promotions) promotion_import.Replay(import_stamp, std::to_string(id));
  // Bound only after replay, so the loaded state notes its later edits.
  Bind();
  return true;
}

// The whole state, then the changes appended to it, one line each. A last line without its line
// break is a change a kill cut short: it never counted, and is passed over.
bool ServiceState::ParseVersion2(const std::string& text, std::string* why) {
  // Trailing NUL bytes are dropped, then everything after the last line break, so a last line
  // without its break is passed over; a header with no break leaves an empty body and an empty
  // state.
  std::string body = text;
  while (!body.empty() && body.back() == '\0') body.pop_back();
  const size_t last_break = body.rfind('\n');
  body.erase(last_break == std::string::npos ? 0 : last_break + 1);
  std::istringstream in(body);
  std::string line;
  size_t number = 0;
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1) continue;
    const std::vector<std::string> f = SplitTabs(line);
    const std::string& tag = f[0];
    const std::string bad = "line " + std::to_string(number) + " cannot be read";
    int64_t n = 0;
    DateTime t;
    DateTime day;
    std::optional<DateTime> stamp;
    // Lines replay in file order, so a change overrides what came before: a sale-gap line for 7
    // followed by a sale-gap-gone line for 7 leaves no gap 7.
    if (tag == "store" && f.size() == 2) {
      store_ = f[1];
    } else if ((tag == "sale-gap" || tag == "cancellation-gap") && f.size() == 3) {
      if (!ReadInt(f[1], n) || !ReadTime(f[2], t)) return fail(bad);
      (tag == "sale-gap" ? sale_gaps : cancellation_gaps).Replay(n, t);
    } else if ((tag == "sale-gap-gone" || tag == "cancellation-gap-gone") && f.size() == 2) {
      if (!ReadInt(f[1], n)) return fail(bad);
      (tag == "sale-gap-gone" ? sale_gaps : cancellation_gaps).ReplayForget(n);
    } else if (tag == "progress-done" && f.size() == 4 &&
               (f[1] == kResendJob || f[1] == kPromotionJob)) {
      if (!ReadStamp(f[2], stamp)) return fail(bad);
      (f[1] == kResendJob ? resend_poll : promotion_import).Replay(stamp, f[3]);
    } else if (tag == "progress-end" && f.size() == 2 &&
               (f[1] == kResendJob || f[1] == kPromotionJob)) {
      (f[1] == kResendJob ? resend_poll : promotion_import).ReplayFinish();
    } else if (tag == "owed-closing" && f.size() == 6) {
      OwedClosing o;
      if (!ReadOwedClosing(f, o)) return fail(bad);
      owed_closings.Replay(o);
    } else if ((tag == "owed-closing-done" && f.size() == 4) ||
               ((tag == "owed-closing-afresh" || tag == "owed-closing-gone") && f.size() == 3)) {
      if (!ReadTime(f[1], day)) return fail(bad);
      OwedClosing* o = owed_closings.Find(day, f[2]);
      // A line naming a day and till that no earlier owed-closing line created makes the file
      // unreadable.
      if (!o) return fail(bad);
      if (tag == "owed-closing-done") {
        o->done.MarkDone(f[3]);
      } else if (tag == "owed-closing-afresh") {
        owed_closings.Afresh(*o);
      } else {
        owed_closings.Settle(*o);
      }
    } else if (tag == "cursor" && f.size() == 3) {
      if (!ReadInt(f[2], n)) return fail(bad);
      kept_cursors.Replay(f[1], n);
    } else if (tag == "cursor-stored" && f.size() == 2) {
      kept_cursors.ReplayStored(f[1]);
    } else if (ClosingsCounted::IsLine(tag)) {
      if (!closings_counted.ReadLine(f)) return fail(bad);
    } else {
      return fail(bad);
    }
  }
  Bind();
  return true;
}

std::string StateStoreName(const IntegrationSettings& settings) {
  return "CNPJ " + settings.cnpj;
}

// Every load starts from an empty state that the first save writes whole; only a readable version
// 2 file ending in a line break goes back to appending.
void StateFile::Load(ServiceState& state, const LogSink& log) const {
  state = ServiceState();
  rewrite_ = true;
  appended_ = 0;
  if (path_.empty()) return;
  std::string why;
  try {
    std::string text;
    const int err = ReadWholeFile(path_, &text);
    if (FileMissing(err)) return;
    if (err != 0) {
      why = "cannot be read (error " + std::to_string(err) + ")";
    } else if (state.Parse(text, &why)) {
      // A file of this version goes on taking appended changes; an older one is written whole
      // at the first save.
      // A last line a kill cut short is no base to append to either.
      rewrite_ = text.rfind(kHeader, 0) != 0 || text.back() != '\n';
      // appended_ counts every line already in the file, whole state and changes alike, toward the
      // rewrite bound in Save.
      appended_ = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
      return;
    }
  } catch (const std::exception& e) {
    why = std::string("cannot be read (") + e.what() + ")";
  }
  // Every failed path ends here: an empty state and one log line with the reason.
  state = ServiceState();
  try {
    log(log_text::StateIgnored(kStateFileName, why));
  } catch (...) {
    // The log has its own way of reporting that it cannot be written; the state stays empty.
  }
}

void StateFile::BindToStore(ServiceState& state, const std::string& store,
                            const LogSink& log) const {
  if (state.Store() == store) return;
  // A state of another store is dropped and logged; one with no store yet is simply claimed.
  if (!state.Store().empty()) {
    const std::string other = state.Store();
    state = ServiceState();
    try {
      log(log_text::StateIgnored(kStateFileName, "it belongs to another store (" + other + ")"));
    } catch (...) {
    }
  }
  state.SetStore(store);
  // The next save writes the whole file, so the new store line and any dropped state replace the
  // old text.
  rewrite_ = true;
}

void StateFile::Save(ServiceState& state) const {
  StateChanges& changes = state.Changes();
  // Without a path the state lives in memory only; its changes are dropped so they do not pile up.
  if (path_.empty()) {
    changes.Clear();
    return;
  }
  if (!changes.Any()) return;
  // Past a bound, most of the file is changes undone since: it is written whole again.
  size_t whole_lines = 2 + state.sale_gaps.Size() + state.cancellation_gaps.Size() +
                       state.resend_poll.Size() + state.promotion_import.Size() +
                       state.kept_cursors.All().size() + state.closings_counted.Lines();
  for (const OwedClosing& o : state.owed_closings) whole_lines += 1 + o.done.Size();
  int err = 0;
  // whole_lines estimates a full rewrite: header, store, one line per entry. Example: with 10
  // entry lines it is 12, and appending goes on until the file would pass 4 × 12 + 1024 = 1072
  // lines.
  if (rewrite_ || appended_ + changes.Count() > 4 * whole_lines + 1024) {
    const std::string whole = state.Serialize();
    err = ReplaceFileWhole(path_, whole);
    if (err == 0) {
      appended_ = static_cast<size_t>(std::count(whole.begin(), whole.end(), '\n'));
      rewrite_ = false;
    }
  } else {
    err = AppendToFile(path_, Join(changes.Lines()));
    if (err == 0) {
      appended_ += changes.Count();
    } else {
      // Part of the lines may have reached the file: the next save writes it whole.
      rewrite_ = true;
    }
  }
  // A failed write raises with the system's error number and leaves the changes noted, so the next
  // save writes them again.
  if (err != 0) {
    throw EInOutError("I/O error " + std::to_string(err) + ": " + kStateFileName +
                      " cannot be written");
  }
  changes.Clear();
}

}  // namespace zv
