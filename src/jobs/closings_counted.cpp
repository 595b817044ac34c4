/*
 * Keeps, by day and till, the figures each recent closing carried, and mirrors every change as a
 * tab-separated line into a StateChanges sink when one is set. NoteDayClosed and NoteTill first
 * drop the days that fell before the bound, then add or update, and answer whether anything
 * changed; Posted reads the result back. Write dumps the whole content as day and till lines, and
 * ReadLine replays those lines plus forget lines, so a dump followed by the noted changes rebuilds
 * the same state.
 */
#include "jobs/closings_counted.h"

#include <charconv>
#include <cstdio>

#include "base/errors.h"
#include "jobs/state_changes.h"

namespace zv {

namespace {

constexpr const char* kDayTag = "closing-day";
constexpr const char* kTillTag = "closing-counted";
// Every day before the one named is forgotten.
constexpr const char* kForgetTag = "closing-forget";

// Zero-padded YYYY-MM-DD, the only form ReadDay accepts.
std::string DayText(int64_t days) {
  const DateParts p = DateTime::FromDays(days).Parts();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

// Succeeds only when the whole text is one integer: "12a" and "" both fail.
bool ReadInt(const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out);
  return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

bool ReadDay(const std::string& text, int64_t& days) {
  int year = 0, month = 0, day = 0;
  char tail = 0;
  // The trailing %c turns any extra character into a fourth conversion, so only exactly three
  // fields pass.
  if (text.size() != 10 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3)
    return false;
  try {
    days = DateTime::FromParts(year, month, day).Days();
  } catch (const Exception&) {
    return false;  // a day that does not exist
  }
  return true;
}

// Tabs and line breaks in the till become spaces so the line keeps its seven fields; a replayed
// entry is then keyed by the altered text.
std::string TillLine(int64_t day, const std::string& till_text, const ClosingFigures& f) {
  std::string till = till_text;
  for (char& c : till) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return std::string(kTillTag) + "\t" + DayText(day) + "\t" + std::to_string(f.net.raw()) + "\t" +
         std::to_string(f.cancelled.raw()) + "\t" + std::to_string(f.movements) + "\t" +
         std::to_string(f.cancellations) + "\t" + till;
}

}  // namespace

// Both containers order by day first, so erasing from the start up to first_day removes exactly
// the older entries; the forget line is noted only when something went.
void ClosingsCounted::ForgetBefore(int64_t first_day) {
  const size_t before = days_.size() + tills_.size();
  days_.erase(days_.begin(), days_.lower_bound(first_day));
  for (auto it = tills_.begin(); it != tills_.end() && it->first.first < first_day;)
    it = tills_.erase(it);
  if (changes_ && days_.size() + tills_.size() != before)
    changes_->Note(std::string(kForgetTag) + "\t" + DayText(first_day));
}

bool ClosingsCounted::NoteDayClosed(DateTime day, DateTime today) {
  // With today at day 100 and kKeepDays 7, first is 93: day 93 is kept, day 92 is not.
  const int64_t first = today.Days() - kKeepDays;
  const size_t before = days_.size() + tills_.size();
  ForgetBefore(first);
  bool changed = days_.size() + tills_.size() != before;
  if (day.Days() >= first && days_.insert(day.Days()).second) {
    changed = true;
    if (changes_) changes_->Note(std::string(kDayTag) + "\t" + DayText(day.Days()));
  }
  return changed;
}

bool ClosingsCounted::NoteTill(DateTime day, const std::string& till, const ClosingFigures& figures,
                               DateTime today) {
  const int64_t first = today.Days() - kKeepDays;
  const size_t before = days_.size() + tills_.size();
  ForgetBefore(first);
  bool changed = days_.size() + tills_.size() != before;
  if (day.Days() < first || till.empty()) return changed;
  auto [it, added] = tills_.try_emplace({day.Days(), till}, figures);
  // Equal figures are no change and write no line; different figures replace the old ones and are
  // noted.
  if (!added && !(it->second == figures)) {
    it->second = figures;
    added = true;
  }
  if (added && changes_) changes_->Note(TillLine(day.Days(), till, figures));
  return added || changed;
}

std::optional<ClosingFigures> ClosingsCounted::Posted(DateTime day, const std::string& till) const {
  const auto it = tills_.find({day.Days(), till});
  if (it != tills_.end()) return it->second;
  // A closed day without this till means the till was posted nothing: zero figures.
  if (days_.count(day.Days()) != 0) return ClosingFigures{};
  return std::nullopt;
}

void ClosingsCounted::Write(std::ostream& out) const {
  for (int64_t d : days_) out << kDayTag << "\t" << DayText(d) << "\n";
  for (const auto& [key, f] : tills_) out << TillLine(key.first, key.second, f) << "\n";
}

bool ClosingsCounted::IsLine(const std::string& tag) {
  return tag == kDayTag || tag == kTillTag || tag == kForgetTag;
}

bool ClosingsCounted::ReadLine(const std::vector<std::string>& fields) {
  int64_t day = 0;
  if (fields.size() < 2 || !ReadDay(fields[1], day)) return false;
  if (fields[0] == kForgetTag) {
    if (fields.size() != 2) return false;
    // The sink is detached while replaying, so reading a forget line does not note it again.
    StateChanges* changes = std::exchange(changes_, nullptr);
    ForgetBefore(day);
    changes_ = changes;
    return true;
  }
  if (fields[0] == kDayTag) {
    if (fields.size() != 2) return false;
    // Read entries are not checked against the bound here; the next Note call's ForgetBefore trims
    // them.
    days_.insert(day);
    return true;
  }
  int64_t net = 0, cancelled = 0;
  ClosingFigures f;
  if (fields[0] != kTillTag || fields.size() != 7 || !ReadInt(fields[2], net) ||
      !ReadInt(fields[3], cancelled) || !ReadInt(fields[4], f.movements) ||
      !ReadInt(fields[5], f.cancellations) || fields[6].empty())
    return false;
  f.net = Money::FromRaw(net);
  f.cancelled = Money::FromRaw(cancelled);
  // A later till line for the same day and till overwrites an earlier one, so the order of lines
  // decides.
  tills_[{day, fields[6]}] = f;
  return true;
}

}  // namespace zv
