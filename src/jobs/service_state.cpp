#include "jobs/service_state.h"

#include <charconv>
#include <cstdio>
#include <sstream>

#include "base/errors.h"
#include "base/log_texts.h"
#include "os/system.h"

namespace zv {

namespace {

constexpr const char* kHeader = "SrvZentrovia state 1";
constexpr const char* kEnd = "end";

std::string TimeText(DateTime t) {
  const DateParts p = t.Parts();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.microsecond);
  return buf;
}

bool ReadTime(const std::string& text, DateTime& out) {
  DateParts p;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%6d%c", &p.year, &p.month, &p.day, &p.hour,
                  &p.minute, &p.second, &p.microsecond, &tail) != 7) {
    return false;
  }
  if (p.year < 1899 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 ||
      p.hour > 23 || p.minute > 59 || p.second > 59 || p.hour < 0 || p.minute < 0 || p.second < 0 ||
      p.microsecond < 0) {
    return false;
  }
  out = DateTime::FromParts(p);
  return true;
}

bool ReadInt(const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out);
  return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// A text field: no tab or line break may reach the file.
std::string Field(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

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

}  // namespace

bool ServiceState::Empty() const {
  return sale_gaps.empty() && cancellation_gaps.empty() && resend_poll.Size() == 0 &&
         promotion_import.IsZero() && promotions_done.empty() && owed_closings.empty() &&
         closings_counted.Empty();
}

OwedClosing* ServiceState::FindOwedClosing(DateTime day, const std::string& till) {
  for (OwedClosing& o : owed_closings) {
    if (o.day == day.Date() && o.till == till) return &o;
  }
  return nullptr;
}

std::string ServiceState::Serialize() const {
  std::ostringstream out;
  out << kHeader << "\n";
  for (const auto& [n, since] : sale_gaps)
    out << "sale-gap\t" << n << "\t" << TimeText(since) << "\n";
  for (const auto& [n, since] : cancellation_gaps)
    out << "cancellation-gap\t" << n << "\t" << TimeText(since) << "\n";
  if (resend_poll.Size() != 0) {
    out << "resend-poll\t" << TimeText(resend_poll.Poll()) << "\n";
    for (const std::string& key : resend_poll.Keys()) out << "resend-done\t" << Field(key) << "\n";
  }
  if (!promotion_import.IsZero()) {
    out << "promotion-import\t" << TimeText(promotion_import) << "\n";
    for (int64_t id : promotions_done) out << "promotion-done\t" << id << "\n";
  }
  for (const OwedClosing& o : owed_closings) {
    out << "owed-closing\t" << TimeText(o.day) << "\t" << TimeText(o.since) << "\t"
        << TimeText(o.retry_at) << "\t" << o.failures << "\t" << Field(o.till) << "\n";
    for (const std::string& key : o.done.Keys()) out << "owed-closing-done\t" << Field(key) << "\n";
  }
  closings_counted.Write(out);
  out << kEnd << "\n";
  return out.str();
}

bool ServiceState::Parse(const std::string& text, std::string* why) {
  *this = ServiceState();
  ServiceState read;
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  bool ended = false;
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (ended) return fail("text after the end, line " + std::to_string(number));
    if (number == 1) {
      if (line != kHeader) return fail("not a state file of this service (first line)");
      continue;
    }
    if (line == kEnd) {
      ended = true;
      continue;
    }
    const std::vector<std::string> f = SplitTabs(line);
    const std::string& tag = f[0];
    const std::string bad = "line " + std::to_string(number) + " cannot be read";
    int64_t n = 0;
    DateTime t;
    if ((tag == "sale-gap" || tag == "cancellation-gap") && f.size() == 3) {
      if (!ReadInt(f[1], n) || !ReadTime(f[2], t)) return fail(bad);
      (tag == "sale-gap" ? read.sale_gaps : read.cancellation_gaps)[n] = t;
    } else if (tag == "resend-poll" && f.size() == 2) {
      if (!ReadTime(f[1], t)) return fail(bad);
      read.resend_poll.Begin(t);
    } else if (tag == "resend-done" && f.size() == 2) {
      read.resend_poll.MarkDone(f[1]);
    } else if (tag == "promotion-import" && f.size() == 2) {
      if (!ReadTime(f[1], t)) return fail(bad);
      read.promotion_import = t;
    } else if (tag == "promotion-done" && f.size() == 2) {
      if (!ReadInt(f[1], n)) return fail(bad);
      read.promotions_done.insert(n);
    } else if (tag == "owed-closing" && f.size() == 6) {
      OwedClosing o;
      int64_t failures = 0;
      if (!ReadTime(f[1], o.day) || !ReadTime(f[2], o.since) || !ReadTime(f[3], o.retry_at) ||
          !ReadInt(f[4], failures) || failures < 0 || failures > 1000000) {
        return fail(bad);
      }
      o.failures = static_cast<int>(failures);
      o.till = f[5];
      read.owed_closings.push_back(std::move(o));
    } else if (tag == "owed-closing-done" && f.size() == 2 && !read.owed_closings.empty()) {
      read.owed_closings.back().done.MarkDone(f[1]);
    } else if (ClosingsCounted::IsLine(tag)) {
      if (!read.closings_counted.ReadLine(f)) return fail(bad);
    } else {
      return fail(bad);
    }
  }
  if (number == 0) return fail("the file is empty");
  if (!ended) return fail("the file ends before its last line");
  *this = std::move(read);
  return true;
}

void StateFile::Load(ServiceState& state, const LogSink& log) const {
  state = ServiceState();
  if (path_.empty()) return;
  std::string text;
  const int err = ReadWholeFile(path_, &text);
  if (FileMissing(err)) return;
  std::string why;
  if (err != 0) {
    why = "cannot be read (error " + std::to_string(err) + ")";
  } else if (state.Parse(text, &why)) {
    return;
  }
  try {
    log(log_text::StateIgnored(kStateFileName, why));
  } catch (...) {
    // The log has its own way of reporting that it cannot be written; the state stays empty.
  }
}

void StateFile::Save(const ServiceState& state) const {
  if (path_.empty()) return;
  const int err = ReplaceFileWhole(path_, state.Serialize());
  if (err != 0) {
    throw EInOutError("I/O error " + std::to_string(err) + ": " + kStateFileName +
                      " cannot be written");
  }
}

}  // namespace zv
