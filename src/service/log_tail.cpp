#include "service/log_tail.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "os/system.h"
#include "service/activity_log.h"

namespace zv {

bool ReadDigits(std::string_view s, size_t at, size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

bool ParseLogStamp(const std::string& line, DateTime& at, size_t& message_start) {
  // 0123456789012345678901
  // DD/MM/YYYY HH:mm:ss -
  if (line.size() < 22 || line[10] != ' ' || line.compare(19, 3, " - ") != 0) return false;
  int d, mo, y, h, mi, s;
  if (!ReadDigits(line, 0, 2, d) || !ReadDigits(line, 3, 2, mo) || !ReadDigits(line, 6, 4, y) ||
      !ReadDigits(line, 11, 2, h) || !ReadDigits(line, 14, 2, mi) || !ReadDigits(line, 17, 2, s)) {
    return false;
  }
  // A stamp the date-time cannot hold (year 0000, 31/02) is no stamp: the line is read as
  // one without, and never stops the report.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
    return false;
  try {
    at = DateTime::FromParts(y, mo, d, h, mi, s);
  } catch (const std::exception&) {
    return false;
  }
  message_start = 22;
  return true;
}

std::vector<LogEntry> ParseLogText(const std::string& text) {
  std::vector<LogEntry> entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    DateTime at;
    size_t message_start = 0;
    if (ParseLogStamp(line, at, message_start)) {
      entries.push_back({at, AnsiToUtf8(line.substr(message_start))});
    } else if (!entries.empty()) {
      entries.back().message += "\n" + AnsiToUtf8(line);
    }
    // A line without a stamp before the first stamped one belongs to a message whose start
    // lies before the tail: left out.
  }
  return entries;
}

namespace {

// The last `max_bytes` of one file as they are. False, with the reason in *error, for a file
// that cannot be read from its end (it cannot be opened, is no plain file, cannot be sought);
// a missing file is no error and leaves *found alone.
bool ReadFileEnd(const std::string& path, size_t max_bytes, std::string* text, bool* found,
                 bool* cut, std::string* error) {
  text->clear();
  *cut = false;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (found) *found = true;
  // A pipe or a device would block the report or answer no size: only a plain file is read.
  if (ec || status.type() != std::filesystem::file_type::regular) {
    if (error) *error = "it is not a plain file that can be read from its end";
    return false;
  }
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      if (error) *error = std::string("it cannot be opened for reading: ") + std::strerror(errno);
      return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
      if (error) *error = "it is not a plain file that can be read from its end";
      return false;
    }
    const std::streamoff from = size > static_cast<std::streamoff>(max_bytes)
                                    ? size - static_cast<std::streamoff>(max_bytes)
                                    : 0;
    in.seekg(from);
    text->assign(static_cast<size_t>(size - from), '\0');
    in.read(text->data(), static_cast<std::streamsize>(text->size()));
    text->resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    *cut = from > 0;
  } catch (const std::exception& e) {
    text->clear();
    if (error) *error = std::string("it cannot be read: ") + e.what();
    return false;
  }
  return true;
}

// The text from its first whole line: the first line of a tail is most likely cut.
void DropCutLine(std::string& text) {
  const size_t first = text.find('\n');
  text.erase(0, first == std::string::npos ? text.size() : first + 1);
}

}  // namespace

std::string ReadLogTailText(const std::string& path, size_t max_bytes, bool* found,
                            std::string* error) {
  std::string text;
  size_t budget = max_bytes;
  bool cut = false;
  // The current file first, then the one before it for what the budget leaves.
  for (const std::string& file : {path, RotatedLogPath(path, 1)}) {
    if (budget == 0) break;
    std::string part, why;
    if (!ReadFileEnd(file, budget, &part, found, &cut, &why)) {
      // What was read of the newer file is kept; the report says which file failed and why.
      if (error) *error = file + ": " + why;
      break;
    }
    budget -= part.size();
    text.insert(0, part);
    if (cut) break;
  }
  if (cut) DropCutLine(text);
  return text;
}

std::vector<LogEntry> ReadLogTail(const std::string& path, size_t max_bytes, std::string* error) {
  return ParseLogText(ReadLogTailText(path, max_bytes, nullptr, error));
}

}  // namespace zv
