#include "service/activity_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/errors.h"
#include "base/log_texts.h"
#include "base/service_options.h"
#include "os/system.h"

namespace zv {

namespace {
// The main thread and the service thread both write; one line at a time, whole.
std::mutex g_log_mutex;

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::string RotatedLogPath(const std::string& path, int n) {
  if (n == 0) return path;
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  const size_t at =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
  return path.substr(0, at) + "." + std::to_string(n) + path.substr(at);
}

std::string ActivityLog::FormatLine(const std::string& msg) const {
  DateParts p = clock_.Now().Parts();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%02d%c%02d%c%04d %02d%c%02d%c%02d", p.day, date_separator_,
                p.month, date_separator_, p.year, p.hour, time_separator_, p.minute,
                time_separator_, p.second);
  return std::string(stamp) + " - " + msg;
}

void ActivityLog::EnableRotation(int64_t max_bytes, int files) {
  files_ = files;
  max_bytes_ = max_bytes;
}

std::string ActivityLog::LastRotationError() const {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return rotation_error_;
}

void ActivityLog::RotateIfFull(size_t line_bytes) const {
  const int64_t max_bytes = max_bytes_;
  const int files = files_;
  if (max_bytes <= 0 || files < 2) return;
  const int64_t size = FileSizeOf(path_);
  // An empty file takes even a line longer than the limit: renaming it would gain nothing.
  if (size <= 0 || size + static_cast<int64_t>(line_bytes) <= max_bytes) return;

  // Every step is one rename, and each renames onto a name that is free or holds the file
  // to be dropped, so a kill between two steps leaves every line in some file. Only the
  // files below the first free number move: a gap that a kill or a failed step left is
  // filled, and a rotation that keeps failing drops nothing more.
  int free_at = files - 1;
  for (int n = 1; n < files - 1; ++n) {
    if (FileSizeOf(RotatedLogPath(path_, n)) < 0) {
      free_at = n;
      break;
    }
  }
  for (int n = free_at; n >= 1; --n) {
    const std::string from = RotatedLogPath(path_, n - 1);
    const std::string to = RotatedLogPath(path_, n);
    if (const int err = RenameFileReplacing(from, to); err != 0) {
      if (n > 1 && FileMissing(err)) continue;
      // Held open by another program (Windows), say: this line goes to the current file and
      // the next one tries again.
      rotation_error_ = log_text::LogNotRenamed(FileName(from), FileName(to), FileErrorText(err));
      return;
    }
  }
  rotation_error_.clear();
  rotation_error_logged_.clear();
  // Left by a larger LogFiles before.
  for (int n = files; n < kLogFilesMax; ++n) DeleteFileAt(RotatedLogPath(path_, n));
}

void ActivityLog::Write(const std::string& msg) const {
  std::string line = Utf8ToAnsi(FormatLine(msg));
  line += "\r\n";
  std::lock_guard<std::mutex> lock(g_log_mutex);
  RotateIfFull(line.size());
  if (const int err = AppendToFile(path_, line); err != 0) {
    throw EInOutError("I/O error " + std::to_string(err) + ": " + std::strerror(err) + " (" +
                      path_ + ")");
  }
  // Said once for each different reason, not at every line that tries again.
  if (!rotation_error_.empty() && rotation_error_ != rotation_error_logged_) {
    rotation_error_logged_ = rotation_error_;
    AppendToFile(path_, Utf8ToAnsi(FormatLine(rotation_error_)) + "\r\n");
  }
}

}  // namespace zv
