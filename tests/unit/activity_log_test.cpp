#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "os/system.h"
#include "service/activity_log.h"
#include "support/temp_dir.h"

namespace zv {
namespace {

using test::ReadFile;
using test::TempDir;
namespace fs = std::filesystem;

// Every log file of the directory, the oldest first (Zentrovia.9.log ... Zentrovia.log),
// joined: what a person reading them in order sees.
std::string AllLogs(const TempDir& dir) {
  std::string text;
  for (int n = 99; n >= 0; --n) {
    const fs::path file = RotatedLogPath(dir.dir() + "Zentrovia.log", n);
    if (fs::exists(file)) text += ReadFile(file);
  }
  return text;
}

int LogFileCount(const TempDir& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    count += name.rfind("Zentrovia.", 0) == 0 && name.size() > 4 &&
             name.compare(name.size() - 4, 4, ".log") == 0;
  }
  return count;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// "09/12/2026 14:05:07 - " is 22 bytes and CR LF 2: a message of 26 makes a 50-byte line.
constexpr size_t kLineBytes = 50;
std::string Message(int i) {
  std::string m = "line " + std::to_string(i) + " ";
  m.resize(kLineBytes - 24, '.');
  return m;
}
std::string Line(int i) {
  return "09/12/2026 14:05:07 - " + Message(i) + "\r\n";
}
std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += Line(i);
  return text;
}

TEST(ActivityLog, LinesAreStampedAppendedAndWrittenInWindows1252) {
  TempDir dir;
  ManualClock clock(DateTime::FromParts(2027, 1, 1, 0, 0, 0));
  ActivityLog log(dir.dir() + "Zentrovia.log", clock, '/', ':');

  log.Write("Servi\xC3\xA7o criado");  // "Serviço criado"
  clock.Set(DateTime::FromParts(2026, 12, 9, 14, 5, 7, 999999));
  log.Write("");
  log.Write("a\r\nb");

  EXPECT_EQ(ReadFile(dir.path() / "Zentrovia.log"),
            "01/01/2027 00:00:00 - Servi\xE7o criado\r\n"
            "09/12/2026 14:05:07 - \r\n"
            "09/12/2026 14:05:07 - a\r\nb\r\n");
}

TEST(ActivityLog, AccentsBecomeSingleBytesAndMissingCharactersBecomeQuestionMarks) {
  TempDir dir;
  ManualClock clock(DateTime::FromParts(2026, 12, 9, 14, 5, 7));
  ActivityLog log(dir.dir() + "Zentrovia.log", clock, '-', '.');
  log.Write("conex\xC3\xA3o \xE2\x82\xAC \xE4\xB8\xAD");  // "conexão € 中"
  EXPECT_EQ(ReadFile(dir.path() / "Zentrovia.log"), "09-12-2026 14.05.07 - conex\xE3o \x80 ?\r\n");
}

TEST(ActivityLog, AFileThatCannotBeOpenedRaisesEInOutError) {
  TempDir dir;
  ManualClock clock;
  // A directory where the file should be, and a directory that does not exist: both fail
  // for every user, root included.
  std::filesystem::create_directory(dir.path() / "Zentrovia.log");
  for (const std::string& path :
       {dir.dir() + "Zentrovia.log", dir.dir() + "missing/Zentrovia.log"}) {
    ActivityLog log(path, clock, '/', ':');
    try {
      log.Write("x");
      ADD_FAILURE() << "no error for " << path;
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.kind(), "EInOutError");
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(ActivityLog, TwoThreadsWritingAtOnceLeaveWholeLines) {
  TempDir dir;
  ManualClock clock(DateTime::FromParts(2026, 12, 9, 14, 5, 7));
  ActivityLog log(dir.dir() + "Zentrovia.log", clock, '/', ':');
  constexpr int kLines = 10000;
  auto writer = [&](char tag) {
    for (int i = 0; i < kLines; ++i) log.Write(std::string(40, tag) + std::to_string(i));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();

  std::string text = ReadFile(dir.path() / "Zentrovia.log");
  int count_a = 0, count_b = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(pos, end - pos);
    ASSERT_EQ(line.rfind("09/12/2026 14:05:07 - ", 0), 0u) << line;
    std::string msg = line.substr(22);
    char tag = msg[0];
    ASSERT_TRUE(tag == 'a' || tag == 'b') << line;
    ASSERT_EQ(msg.substr(0, 40), std::string(40, tag)) << line;
    (tag == 'a' ? count_a : count_b)++;
    pos = end + 2;
  }
  EXPECT_EQ(count_a, kLines);
  EXPECT_EQ(count_b, kLines);
}

TEST(ActivityLog, RotationRenamesBeforeALineWouldPassTheSizeAndKeepsTheFilesAsked) {
  struct Case {
    const char* what;
    int64_t max_bytes;  // 0: rotation never enabled, as in a process without the lock
    int files;
    int lines;
    // What the files hold, oldest first, and how many there are.
    std::string kept;
    int file_count;
  };
  const Case cases[] = {
      {"four lines fill a file exactly; three files", 200, 3, 20, Lines(9, 20), 3},
      {"a line that would pass by one byte starts the next file", 199, 3, 20, Lines(13, 20), 3},
      {"two files", 100, 2, 9, Lines(7, 9), 2},
      {"a size below one line: one line per file", 10, 4, 6, Lines(3, 6), 4},
      {"no rotation without the lock", 0, 0, 20, Lines(1, 20), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ManualClock clock(DateTime::FromParts(2026, 12, 9, 14, 5, 7));
    ActivityLog log(dir.dir() + "Zentrovia.log", clock, '/', ':');
    if (c.max_bytes > 0) log.EnableRotation(c.max_bytes, c.files);
    // Left behind by a larger LogFiles: gone at the first rotation.
    if (c.max_bytes > 0) WriteFile(RotatedLogPath(log.path(), c.files + 2), "old\r\n");
    for (int i = 1; i <= c.lines; ++i) log.Write(Message(i));

    EXPECT_EQ(AllLogs(dir), c.kept);
    EXPECT_EQ(LogFileCount(dir), c.file_count);
    const std::string current = ReadFile(log.path());
    EXPECT_EQ(current.substr(current.size() - kLineBytes), Line(c.lines))
        << "the newest line is in Zentrovia.log";
    for (int n = 0; n < c.files; ++n) {
      const std::string text = ReadFile(RotatedLogPath(log.path(), n));
      EXPECT_LE(text.size(), std::max<size_t>(c.max_bytes, kLineBytes)) << n;
      EXPECT_EQ(text.size() % kLineBytes, 0u) << n << ": whole lines only";
    }
  }
}

// A kill between two renames of a rotation (the four files full: .2 -> .3, .1 -> .2, then
// Zentrovia.log -> .1) leaves the files as below; the next process writes on, and every line
// is still in some file, once, in its order.
TEST(ActivityLog, ARotationCutByAKillLosesNoLineAndTheNextProcessWritesOn) {
  struct Case {
    const char* what;
    const char* current;
    const char* one;
    const char* two;
    const char* three;
  };
  // A = lines 1-4 (oldest), B = 5-8, C = 9-12, L = 13-16 (the full current file).
  const Case cases[] = {
      {"after .2 -> .3", "L", "C", nullptr, "B"},
      {"after .1 -> .2", "L", nullptr, "C", "B"},
      {"after Zentrovia.log -> .1", nullptr, "L", "C", "B"},
  };
  const auto block = [](const char* name) -> std::string {
    switch (name[0]) {
      case 'B':
        return Lines(5, 8);
      case 'C':
        return Lines(9, 12);
      default:
        return Lines(13, 16);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.dir() + "Zentrovia.log";
    const char* names[] = {c.current, c.one, c.two, c.three};
    for (int n = 0; n < 4; ++n)
      if (names[n]) WriteFile(RotatedLogPath(path, n), block(names[n]));

    ManualClock clock(DateTime::FromParts(2026, 12, 9, 14, 5, 7));
    ActivityLog log(path, clock, '/', ':');
    log.EnableRotation(200, 4);
    for (int i = 17; i <= 20; ++i) log.Write(Message(i));

    EXPECT_EQ(AllLogs(dir), Lines(5, 20));
    EXPECT_EQ(LogFileCount(dir), 4);
    EXPECT_EQ(ReadFile(path), Lines(17, 20));
  }
}

// A name that refuses the rename (here a directory where the file goes; on Windows a file
// another program holds open) costs no line: it goes to Zentrovia.log, the reason is logged
// once, and the next line tries again.
TEST(ActivityLog, ARenameThatFailsStillWritesTheLineSaysWhyOnceAndIsTriedAgain) {
  for (const int files : {2, 3}) {
    SCOPED_TRACE(files);
    TempDir dir;
    const std::string path = dir.dir() + "Zentrovia.log";
    WriteFile(path, Lines(1, 4));
    const fs::path refusing = RotatedLogPath(path, files - 1);
    fs::create_directories(refusing / "inside");
    if (files == 3) WriteFile(RotatedLogPath(path, 1), "");

    ManualClock clock(DateTime::FromParts(2026, 12, 9, 14, 5, 7));
    ActivityLog log(path, clock, '/', ':');
    log.EnableRotation(200, files);
    log.Write(Message(5));
    log.Write(Message(6));
    const std::string reason = log.LastRotationError();
    EXPECT_EQ(reason.rfind("Log n\xC3\xA3o renomeado (Zentrovia", 0), 0u) << reason;
    EXPECT_NE(reason.find("-> " + refusing.filename().string() + ": "), std::string::npos)
        << reason;
    const std::string notice = "09/12/2026 14:05:07 - " + Utf8ToAnsi(reason) + "\r\n";
    EXPECT_EQ(ReadFile(path), Lines(1, 5) + notice + Line(6));

    fs::remove_all(refusing);
    log.Write(Message(7));
    EXPECT_EQ(ReadFile(path), Line(7));
    EXPECT_EQ(AllLogs(dir), Lines(1, 5) + notice + Line(6) + Line(7));
    EXPECT_EQ(log.LastRotationError(), "");
  }
}

}  // namespace
}  // namespace zv
