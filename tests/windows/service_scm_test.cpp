// SrvZentrovia.exe under the service control manager: registration, the lifecycle through
// control requests, removal, and a start outside the service control manager.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/version.h"
#include "os/system.h"
#include "os/windows/service_manager.h"
#include "windows_test_support.h"

namespace {

using zvtest::Widen;

// Service name that every test opens, installs or removes; RemoveLeftoverService deletes any
// registration under this name, so each test starts without one.
const wchar_t kService[] = L"SrvZentrovia";
// Key under which the firewall set-up writes a value whose name and data are both the service
// program's path; the first test creates the key beforehand and reads the value afterwards.
const std::wstring kFirewallList =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    L"StandardProfile\\AuthorizedApplications\\List";

// Absolute path of the built service program: the test program's directory plus the relative path
// fixed at build time, with forward slashes turned into backslashes before GetFullPathNameW
// resolves it.
std::wstring BuiltServiceExe() {
  std::wstring path = zvtest::TestProgramDirectory() + Widen(ZV_SERVICE_EXE_RELATIVE);
  for (auto& ch : path)
    if (ch == L'/') ch = L'\\';
  wchar_t full[MAX_PATH * 2];
  GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
  return full;
}

// Windows error code to the system's message text, so a test can look for it after "SrvZentrovia:
// " in the program's output.
std::string SystemText(DWORD code) {
  wchar_t buf[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, 512, nullptr);
  std::wstring text(buf, n);
  // System messages can end in CR LF or a space; these are dropped so the text still matches when
  // it is part of a longer output line.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return zvtest::Narrow(text);
}

// The log's messages in order; each line must carry the "dd/mm/yyyy hh:mm:ss - " stamp.
std::vector<std::string> LogMessages(const std::wstring& log_path) {
  // The log is written in the ANSI code page; converting it to UTF-8 lets its messages compare
  // with the tests' UTF-8 literals.
  const std::string text = zv::AnsiToUtf8(zvtest::ReadFileBytes(log_path));
  const std::regex stamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d - )");
  std::vector<std::string> messages;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // A last line without CR LF fails the test and ends the reading, so that partial text is never
    // returned as a message.
    if (end == std::string::npos) {
      ADD_FAILURE() << "log line without CR LF: " << text.substr(pos);
      break;
    }
    std::string line = text.substr(pos, end - pos);
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // The stamp is exactly 22 characters (10 for the date, 1 space, 8 for the time, 3 for " - "),
    // so the message starts at 22; a shorter line, already reported by the check above, is kept
    // whole.
    messages.push_back(line.size() >= 22 ? line.substr(22) : line);
    pos = end + 2;
  }
  return messages;
}

// Each test gets the service control manager open with full access, no service of that name
// registered, and a copy of the built program in a fresh scratch directory; TearDown removes the
// service and the directory again, so a failed test leaves neither behind.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // Opening with all access needs administrative rights; without them the test ends here and
    // shows the error code.
    ASSERT_NE(scm_, nullptr) << GetLastError();
    // A registration left by an earlier, interrupted run would make /INSTALL fail with
    // ERROR_SERVICE_EXISTS.
    RemoveLeftoverService();
    // An accent in the installation's path: the registration, the log, the lock and the
    // firewall value all take it.
    dir_ = zvtest::MakeScratchDirectory(L"zv-servi\u00e7o-");
    // The tests run this copy, so its log, its lock and its registered path all fall under dir_.
    exe_ = dir_ + L"SrvZentrovia.exe";
    ASSERT_TRUE(CopyFileW(BuiltServiceExe().c_str(), exe_.c_str(), FALSE))
        << "cannot copy " << zvtest::Narrow(BuiltServiceExe());
  }

  void TearDown() override {
    RemoveLeftoverService();
    if (scm_) CloseServiceHandle(scm_);
    if (!dir_.empty()) zvtest::RemoveScratchDirectory(dir_);
  }

  // Sends a stop and waits up to about 30 s for the stopped state, then deletes the registration.
  // If the stop is refused, for example because the service is not running, the wait is skipped.
  // With no service of this name it does nothing.
  void RemoveLeftoverService() {
    SC_HANDLE s = OpenServiceW(scm_, kService, SERVICE_ALL_ACCESS);
    if (!s) return;
    SERVICE_STATUS status{};
    if (ControlService(s, SERVICE_CONTROL_STOP, &status)) WaitForState(s, SERVICE_STOPPED);
    DeleteService(s);
    CloseServiceHandle(s);
  }

  // The program path is quoted so that it stays one argument if the scratch directory's path holds
  // spaces; the process gets 30 s unless the caller gives more.
  zvtest::ProcessResult RunExe(const std::wstring& args, DWORD timeout_ms = 30000) {
    return zvtest::RunProcess(L"\"" + exe_ + L"\" " + args, timeout_ms);
  }

  // Polls every 100 ms, up to `tenths` times (300 gives about 30 s, 10 about 1 s), until the
  // service reports `state`. A failed query counts as a miss. The last status seen goes to `out`
  // either way, so on failure a caller can see which state the service stayed in.
  static bool WaitForState(SC_HANDLE s, DWORD state, SERVICE_STATUS_PROCESS* out = nullptr,
                           int tenths = 300) {
    SERVICE_STATUS_PROCESS status{};
    for (int i = 0; i < tenths; ++i) {
      DWORD needed = 0;
      if (QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                               sizeof status, &needed) &&
          status.dwCurrentState == state) {
        if (out) *out = status;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (out) *out = status;
    return false;
  }

  SC_HANDLE scm_ = nullptr;
  std::wstring dir_;
  std::wstring exe_;
};

// A single installation goes through every control request. The test checks the registered
// configuration, the error from a second installation, the firewall value and the removal, and
// finally every message that the four runs of the program logged, in order.
TEST_F(ServiceManagerTest, InstallRunPauseContinueStopUninstall) {
  // The key must exist before the service starts, so that the firewall set-up has a place to write
  // its value.
  zvtest::EnsuredRegistryKey firewall_list(HKEY_LOCAL_MACHINE, kFirewallList);

  // Registration, with the values the service is registered with.
  auto install = RunExe(L"/INSTALL /SILENT");
  ASSERT_EQ(install.exit_code, 0u) << install.output;
  SC_HANDLE s = OpenServiceW(scm_, kService, SERVICE_ALL_ACCESS);
  ASSERT_NE(s, nullptr) << "service not registered: " << GetLastError();
  {
    // 8192 bytes hold the structure and its strings, which QueryServiceConfigW places after the
    // structure in the same buffer.
    std::vector<BYTE> buf(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(s, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                                    static_cast<DWORD>(buf.size()), &needed));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + exe_ + L"\"");
    EXPECT_EQ(std::wstring(config->lpDisplayName), L"SrvZentrovia");
    EXPECT_TRUE(config->lpDependencies == nullptr || config->lpDependencies[0] == L'\0');
  }
  // A second registration fails and says why; the first stays.
  auto again = RunExe(L"-install -silent");
  EXPECT_NE(again.exit_code, 0u);
  EXPECT_NE(again.output.find("SrvZentrovia: " + SystemText(ERROR_SERVICE_EXISTS)),
            std::string::npos)
      << again.output;

  // Start, pause, continue, stop through the service control manager.
  ASSERT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
  SERVICE_STATUS_PROCESS running{};
  ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING, &running));
  // Masking with the three bits checks that stop, pause/continue and shutdown are each accepted,
  // whatever other controls are accepted too.
  EXPECT_EQ(running.dwControlsAccepted &
                (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN),
            static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE |
                               SERVICE_ACCEPT_SHUTDOWN));
  // Opened before the stop so the test can wait for the process itself to end, not only for the
  // stopped state; if opening fails, that wait is skipped.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, running.dwProcessId);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
  ASSERT_TRUE(WaitForState(s, SERVICE_PAUSED));
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_CONTINUE, &status)) << GetLastError();
  ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
  // The process ends after the stop, writing its last line on the way out.
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    CloseHandle(process);
  }
  CloseServiceHandle(s);

  // The firewall set-up ran at the start with the service's own path, and its failure at the
  // missing second key did not keep the service from running.
  EXPECT_EQ(zvtest::ReadRegistryString(HKEY_LOCAL_MACHINE, kFirewallList, exe_), exe_);
  // Removes the value so it does not stay in the machine's registry after the test.
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kFirewallList.c_str(), exe_.c_str());

  auto uninstall = RunExe(L"/UNINSTALL /SILENT");
  ASSERT_EQ(uninstall.exit_code, 0u) << uninstall.output;
  // After the removal, opening must fail with ERROR_SERVICE_DOES_NOT_EXIST; if it opens anyway,
  // the test has already failed and the handle is only closed.
  SC_HANDLE gone = OpenServiceW(scm_, kService, SERVICE_QUERY_STATUS);
  EXPECT_EQ(gone, nullptr);
  if (gone)
    CloseServiceHandle(gone);
  else
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

  // Each of the four runs (installation, failed installation, service run, removal) begins with
  // "Servi\xC3\xA7o criado" and ends with "Servi\xC3\xA7o encerrado"; the start line of the
  // service run carries the version text.
  const std::vector<std::string> expected = {
      "Servi\xC3\xA7o criado",
      "Iniciando instala\xC3\xA7\xC3\xA3o do servi\xC3\xA7o",
      "Servi\xC3\xA7o instalado com sucesso",
      "Servi\xC3\xA7o encerrado",
      // the failed second registration
      "Servi\xC3\xA7o criado",
      "Iniciando instala\xC3\xA7\xC3\xA3o do servi\xC3\xA7o",
      "Servi\xC3\xA7o encerrado",
      // the run under the service control manager
      "Servi\xC3\xA7o criado",
      "Servi\xC3\xA7o iniciado. Primeiro ciclo do Zentrovia em 3 minutos. " + zv::VersionText(),
      "Servi\xC3\xA7o executado",
      "Servi\xC3\xA7o pausado",
      "Servi\xC3\xA7o despausado",
      "Servi\xC3\xA7o parado",
      "Servi\xC3\xA7o encerrado",
      // the removal
      "Servi\xC3\xA7o criado",
      "Iniciando desinstala\xC3\xA7\xC3\xA3o do servi\xC3\xA7o",
      "Servi\xC3\xA7o desinstalado com sucesso",
      "Servi\xC3\xA7o encerrado",
  };
  EXPECT_EQ(LogMessages(dir_ + L"Zentrovia.log"), expected);
}

// A control whose event fails (here: the log is held open by another process) is reported to
// the event log; a pause leaves the service running, a stop still stops it.
TEST_F(ServiceManagerTest, EventsThatFailLeaveThePauseUndoneButStopAllTheSame) {
  ASSERT_EQ(RunExe(L"/INSTALL /SILENT").exit_code, 0u);
  SC_HANDLE s = OpenServiceW(scm_, kService, SERVICE_ALL_ACCESS);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
  SERVICE_STATUS_PROCESS running{};
  ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING, &running));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, running.dwProcessId);

  const std::wstring log = dir_ + L"Zentrovia.log";
  // Share mode 0 denies any other open of the log while `held` lives, so each write the service
  // attempts from now on fails.
  HANDLE held = CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
  // Gives the service a second to handle the pause before polling begins.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  SERVICE_STATUS_PROCESS after{};
  // Ten more tries, about a second: the paused state must never come, and `after` holds the state
  // the service stayed in.
  EXPECT_FALSE(WaitForState(s, SERVICE_PAUSED, &after, 10));
  EXPECT_EQ(after.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    CloseHandle(process);
  }
  // The log is released only after the process has ended, so nothing from the pause or the stop
  // reaches it, and the expected list stops at the start lines.
  CloseHandle(held);
  CloseServiceHandle(s);

  const std::vector<std::string> expected = {
      "Servi\xC3\xA7o criado",
      "Iniciando instala\xC3\xA7\xC3\xA3o do servi\xC3\xA7o",
      "Servi\xC3\xA7o instalado com sucesso",
      "Servi\xC3\xA7o encerrado",
      "Servi\xC3\xA7o criado",
      "Servi\xC3\xA7o iniciado. Primeiro ciclo do Zentrovia em 3 minutos. " + zv::VersionText(),
      "Servi\xC3\xA7o executado",
  };
  EXPECT_EQ(LogMessages(log), expected);
}

// The program's path is quoted wherever the held command begins with it unquoted, ignoring case
// and keeping any arguments. An empty result means "leave it": the path is already quoted, belongs
// to another program or directory, or the command is empty. exe + "2" shows that the match needs
// the whole path, not just a prefix.
TEST(QuotedBinaryPathTest, QuotesTheProgramOnlyWhereItStandsUnquoted) {
  const std::wstring exe = L"C:\\Program Files\\SrvZentrovia\\SrvZentrovia.exe";
  const std::wstring quoted = L"\"" + exe + L"\"";
  const struct {
    std::wstring held;
    std::wstring want;  // empty: left as it is
  } cases[] = {
      {exe, quoted},
      {exe + L" -NOPROBE", quoted + L" -NOPROBE"},
      {L"c:\\program files\\srvzentrovia\\SRVZENTROVIA.EXE", quoted},
      {quoted, L""},
      {quoted + L" -NOPROBE", L""},
      {exe + L"2", L""},
      {L"C:\\Ponto de Venda\\SrvZentrovia.exe", L""},
      {L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zv::QuotedBinaryPath(c.held, exe), c.want) << zvtest::Narrow(c.held);
}

// A registration as an installer package may leave it (the program's path unquoted, no
// recovery actions) is brought to that of -INSTALL at the service's start, arguments kept;
// -STATUS shows the record.
TEST_F(ServiceManagerTest, ARegistrationWithoutQuotesIsQuotedAtStart) {
  // Registers the service by hand, the way an installer might: demand start, no account given, no
  // recovery actions, and the path unquoted with an argument.
  const std::wstring unquoted = exe_ + L" -NOPROBE";
  SC_HANDLE s =
      CreateServiceW(scm_, kService, L"SrvZentrovia", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, unquoted.c_str(), nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr) << GetLastError();
  // Starting the service is what triggers the rewrite, so the configuration is read only after the
  // running state.
  ASSERT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
  std::vector<BYTE> buf(8192);
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfigW(s, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                                  static_cast<DWORD>(buf.size()), &needed));
  EXPECT_EQ(std::wstring(reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data())->lpBinaryPathName),
            L"\"" + exe_ + L"\" -NOPROBE");

  const std::string status = RunExe(L"-STATUS", 60000).output;
  const std::string exe = zvtest::Narrow(exe_);
  // "manual start" is the demand start given above; a null account in CreateServiceW registers the
  // service under LocalSystem.
  EXPECT_NE(status.find("service                 running, manual start, account LocalSystem"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("service program         \"" + exe + "\" -NOPROBE"), std::string::npos)
      << status;
  // Wine's service manager neither keeps nor tells recovery actions; Windows' tells those set.
  const bool told = status.find(
                        "recovery actions        restart after 60 s, restart after 60 s, "
                        "restart after 60 s; failures counted over 24 h") != std::string::npos;
  const bool untold =
      status.find("recovery actions        not told by the service manager") != std::string::npos;
  EXPECT_TRUE(told || untold) << status;

  SERVICE_STATUS stopped{};
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &stopped)) << GetLastError();
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

// Even a failed removal is logged between the "criado" and "encerrado" lines, and the system's
// message follows the service name in the output.
TEST_F(ServiceManagerTest, UninstallOfAnUnregisteredServiceFailsAndSaysWhy) {
  auto result = RunExe(L"-UNINSTALL -SILENT");
  EXPECT_NE(result.exit_code, 0u);
  EXPECT_NE(result.output.find("SrvZentrovia: " + SystemText(ERROR_SERVICE_DOES_NOT_EXIST)),
            std::string::npos)
      << result.output;
  const std::vector<std::string> expected = {
      "Servi\xC3\xA7o criado",
      "Iniciando desinstala\xC3\xA7\xC3\xA3o do servi\xC3\xA7o",
      "Servi\xC3\xA7o encerrado",
  };
  EXPECT_EQ(LogMessages(dir_ + L"Zentrovia.log"), expected);
}

TEST_F(ServiceManagerTest, StartedByHandItSaysSoAndEnds) {
  // With no arguments the program is not started by the service control manager. It must end
  // within 60 s with a non-zero code and say why, rather than wait.
  auto result = RunExe(L"", 60000);
  EXPECT_FALSE(result.timed_out) << "the exe waited instead of ending";
  EXPECT_NE(result.exit_code, 0u);
  EXPECT_NE(result.output.find("outside the service control manager"), std::string::npos)
      << result.output;
}

}  // namespace
