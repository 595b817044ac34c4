#pragma once
// The activity log: "Zentrovia.log" beside the executable, one line per message:
// "DD/MM/YYYY HH:mm:ss - message" + CR LF, in the ANSI code page, appended, the file opened
// and closed for each line. A failure raises EInOutError to the caller.
//
// The log cannot fill the disk: before a line would take Zentrovia.log past its size, the
// file is renamed Zentrovia.1.log (the older ones move up to .2, .3 ...) and the line starts
// a new Zentrovia.log, so no line is ever split between two files. Only the process that
// holds the installation lock renames (EnableRotation): another one (-INSTALL, say) appends
// and leaves the names alone, as two processes shifting the same files would lose some.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/clock.h"

namespace zv {

// "<dir>Zentrovia.log" gives "<dir>Zentrovia.<n>.log"; 0 gives the path itself.
std::string RotatedLogPath(const std::string& path, int n);

class ActivityLog {
 public:
  ActivityLog(std::string path, const IClock& clock, char date_separator, char time_separator)
      : path_(std::move(path)),
        clock_(clock),
        date_separator_(date_separator),
        time_separator_(time_separator) {}

  void Write(const std::string& msg) const;
  // The line as written, without the line break, in UTF-8.
  std::string FormatLine(const std::string& msg) const;
  const std::string& path() const { return path_; }

  // From now on, renames the files at the limits (the [SrvZentrovia] keys LogFileKiB and
  // LogFiles); called again when they are read anew.
  void EnableRotation(int64_t max_bytes, int files);
  // The log line of the last rotation that failed (the line was written all the same, this
  // one after it, once for each different reason, and the next line tries again); empty
  // after one that succeeded.
  std::string LastRotationError() const;

 private:
  // Under the log's lock: shifts the files to make room for a line of `line_bytes`.
  void RotateIfFull(size_t line_bytes) const;

  std::string path_;
  const IClock& clock_;
  char date_separator_;
  char time_separator_;
  std::atomic<int64_t> max_bytes_{0};  // 0: no rotation
  std::atomic<int> files_{0};
  // Under the log's lock.
  mutable std::string rotation_error_;
  mutable std::string rotation_error_logged_;
};

}  // namespace zv
