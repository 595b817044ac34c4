// The Windows side of the operating-system layer: paths, the ini file, the instance lock, the
// ANSI code page, and the log's rotation beside a program that holds the file open.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/text.h"
#include "os/system.h"
#include "service/activity_log.h"
#include "windows_test_support.h"

namespace {

// Fixture with a fresh scratch directory whose name holds a non-ASCII character, so every path
// given to the code under test carries one; the directory is removed after each test.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zvtest::MakeScratchDirectory(L"zv-sistema-\u00e7-"); }
  void TearDown() override { zvtest::RemoveScratchDirectory(dir_); }

  // Creates or truncates `name` in the directory and writes the bytes unconverted; the leading ::
  // calls the Windows function, not this member.
  void WriteFile(const std::wstring& name, const std::string& bytes) {
    HANDLE h = CreateFileW((dir_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
  }
  // The directory in the narrow form that the zv functions take.
  std::string Dir() const { return zvtest::Narrow(dir_); }

  std::wstring dir_;
};

TEST(SystemWindows, ExecutablePathAndDirectoryAreThoseOfTheRunningProgram) {
  const std::string path = zv::ExecutablePath();
  // The directory form must end with its separator, since appending the file name yields the full
  // path.
  EXPECT_EQ(zvtest::Widen(path), zvtest::TestProgramDirectory() + L"windows_tests.exe");
  EXPECT_EQ(zvtest::Widen(zv::ExecutableDirectory()), zvtest::TestProgramDirectory());
}

using IniFile = ScratchDirectory;

TEST_F(IniFile, ValuesAndDefaults) {
  // The point-of-sale system writes its ini file in the ANSI code page.
  WriteFile(L"Dorvali.ini",
            zv::Utf8ToAnsi("[Dorvali]\r\nServidor=loja-01\r\nCaminho=C:\\Farm\xC3\xA1"
                           "cia\\Dados.fdb\r\nVazio=\r\n"));
  const std::string ini = Dir() + "Dorvali.ini";
  EXPECT_EQ(zv::ReadIniString(ini, "Dorvali", "Servidor", "x"), "loja-01");
  EXPECT_EQ(zv::ReadIniString(ini, "Dorvali", "Caminho", "x"),
            "C:\\Farm\xC3\xA1"
            "cia\\Dados.fdb");
  // An empty value is returned as empty, not replaced by the default; a missing key, section or
  // file gives the default.
  EXPECT_EQ(zv::ReadIniString(ini, "Dorvali", "Vazio", "x"), "");
  EXPECT_EQ(zv::ReadIniString(ini, "Dorvali", "Falta", "padr\xC3\xA3o"), "padr\xC3\xA3o");
  EXPECT_EQ(zv::ReadIniString(ini, "Outra", "Servidor", "d"), "d");
  EXPECT_EQ(zv::ReadIniString(Dir() + "NaoExiste.ini", "Dorvali", "Servidor", "d"), "d");
}

TEST_F(IniFile, LongValuesAreReadWhole) {
  // A 3000-character value must come back whole, not cut at some fixed buffer size.
  const std::string long_value(3000, 'x');
  WriteFile(L"Longo.ini", "[S]\r\nK=" + long_value + "\r\n");
  EXPECT_EQ(zv::ReadIniString(Dir() + "Longo.ini", "S", "K", ""), long_value);
}

using InstanceLockTest = ScratchDirectory;

TEST_F(InstanceLockTest, OneHolderPerDirectoryUntilItEnds) {
  using Result = zv::InstanceLock::Result;
  auto first = std::make_unique<zv::InstanceLock>(Dir());
  ASSERT_EQ(first->Acquire(), Result::Acquired);
  zv::InstanceLock second(Dir());
  EXPECT_EQ(second.Acquire(), Result::HeldByAnother);
  // Destroying the first holder releases the lock, and the same `second` object can then acquire
  // it, so a refused Acquire can be retried.
  first.reset();
  EXPECT_EQ(second.Acquire(), Result::Acquired);
}

TEST(SystemWindows, LogSeparatorsComeFromTheRegionalSettings) {
  // Eight characters cover a separator; only the first character of each is compared.
  wchar_t date[8] = {}, time[8] = {};
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDATE, date, 8);
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, time, 8);
  EXPECT_EQ(static_cast<wchar_t>(zv::SystemDateSeparator()), date[0]);
  EXPECT_EQ(static_cast<wchar_t>(zv::SystemTimeSeparator()), time[0]);
}

TEST(AnsiCodePage, TheSystemsCodePageWithoutBestFit) {
  ASSERT_EQ(GetACP(), 1252u) << "these cases are written for Windows-1252";
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  // Each case pairs UTF-8 input with its Windows-1252 bytes: a two-byte sequence becomes one byte,
  // and characters outside the code page become '?'.
  for (const Case& c : {Case{"D\xC3\x89"
                             "BITO",
                             "D\xC9"
                             "BITO"},
                        Case{"\xE2\x82\xAC", "\x80"},
                        // a-macron has a look-alike in the code page; it must not be used
                        Case{"\xC4\x81", "?"}, Case{"\xE6\x97\xA5", "?"}}) {
    EXPECT_EQ(zv::Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
  }
  EXPECT_EQ(zv::AnsiToUtf8("D\xC9"
                           "BITO \x80"),
            "D\xC3\x89"
            "BITO \xE2\x82\xAC");
}

using LogRotation = ScratchDirectory;

// An editor or a backup program that opens the log without FILE_SHARE_DELETE keeps Windows
// from renaming it: the line goes to the current file all the same, with the reason once, and
// the first line after the file is let go renames it.
TEST_F(LogRotation, AFileHeldOpenByAnotherProgramTakesTheLineAndIsRenamedOnceLetGo) {
  // A line of exactly 100 bytes (22 for the stamp, 78 'a's, 2 for CR LF), so the file is already
  // at the rotation limit of 100 set below.
  const std::string full = "09/12/2026 14:05:07 - " + std::string(78, 'a') + "\r\n";
  WriteFile(L"Zentrovia.log", full);
  // The holder shares read and write but not delete, so a rename fails while the handle lives, but
  // writes to the file still succeed.
  HANDLE holder = CreateFileW((dir_ + L"Zentrovia.log").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  // The manual clock stays at the stamp's time, so every expected line is known exactly.
  zv::ManualClock clock(zv::DateTime::FromParts(2026, 12, 9, 14, 5, 7));
  zv::ActivityLog log(Dir() + "Zentrovia.log", clock, '/', ':');
  log.EnableRotation(100, 3);
  log.Write("held");
  log.Write("still held");
  // Read while the file is still held, before the release clears it.
  const std::string reason = log.LastRotationError();
  CloseHandle(holder);
  EXPECT_NE(reason.find("(Zentrovia.log -> Zentrovia.1.log: "), std::string::npos) << reason;
  std::string current;
  ASSERT_EQ(zv::ReadWholeFile(Dir() + "Zentrovia.log", &current), 0);
  // The reason is written once, after the first line, even though the second write also finds the
  // file held; it is written in ANSI like every line.
  const std::string held = full + "09/12/2026 14:05:07 - held\r\n" + "09/12/2026 14:05:07 - " +
                           zv::Utf8ToAnsi(reason) + "\r\n" + "09/12/2026 14:05:07 - still held\r\n";
  EXPECT_EQ(current, held);
  // A negative size means the rotated file does not exist yet.
  EXPECT_LT(zv::FileSizeOf(Dir() + "Zentrovia.1.log"), 0);

  // Now that the file is released, this write renames the full log to Zentrovia.1.log and starts a
  // new file holding only this line, which clears the reason.
  log.Write("let go");
  std::string renamed;
  ASSERT_EQ(zv::ReadWholeFile(Dir() + "Zentrovia.1.log", &renamed), 0);
  EXPECT_EQ(renamed, held);
  ASSERT_EQ(zv::ReadWholeFile(Dir() + "Zentrovia.log", &current), 0);
  EXPECT_EQ(current, "09/12/2026 14:05:07 - let go\r\n");
  EXPECT_EQ(log.LastRotationError(), "");
}

}  // namespace
