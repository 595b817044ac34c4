#pragma once
// The end of Zentrovia.log, read back for -STATUS: only its last bytes are read (from the
// file renamed before it too, when the current one is short), and a message written over several
// lines ("Erro: ...", then "Mensagem: ...") is put together again.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"

namespace zv {

struct LogEntry {
  // When it was written; zero when the line's stamp cannot be read.
  DateTime at;
  // The message in UTF-8, without its stamp; the lines that followed it without a stamp of
  // their own are joined to it with "\n".
  std::string message;
};

inline constexpr size_t kLogTailBytes = 1024 * 1024;

// The last `max_bytes` of the log whose current file is at `path`, read across that file and
// the one renamed before it (Zentrovia.1.log), so that a rotation a moment ago hides nothing;
// the text starts with a whole line. *found says whether either file exists; a file that
// cannot be read is named with the reason in *error, and what was read before it is kept.
std::string ReadLogTailText(const std::string& path, size_t max_bytes, bool* found,
                            std::string* error);

// The messages of that text, oldest first. A missing log gives none.
std::vector<LogEntry> ReadLogTail(const std::string& path, size_t max_bytes, std::string* error);

// The same, from the log's text (Windows-1252, "\r\n" lines).
std::vector<LogEntry> ParseLogText(const std::string& text);

// "DD/MM/YYYY HH:mm:ss - " with any one-character separators: the stamp, or nothing.
bool ParseLogStamp(const std::string& line, DateTime& at, size_t& message_start);

// The `n` characters of `s` at `at` read as a whole number; false when one is no digit or the
// text ends before them.
bool ReadDigits(std::string_view s, size_t at, size_t n, int& value);

}  // namespace zv
