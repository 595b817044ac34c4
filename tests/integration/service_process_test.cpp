// The service binary as a process: the lifecycle lines of a foreground run stopped by a
// signal, the systemd unit written and removed by -INSTALL and -UNINSTALL, and which process
// renames a full log.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/version.h"
#include "support/log_messages.h"
#include "support/notify_socket.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

using test::LogMessages;
using test::NotifySocket;

// A copy of the service binary in its own directory, as an installation would have it.
class Installation {
 public:
  Installation() { fs::copy_file(ZV_SERVICE_BINARY, exe()); }
  fs::path exe() const { return dir_.path() / "SrvZentrovia"; }
  fs::path log() const { return dir_.path() / "Zentrovia.log"; }
  const test::TempDir& dir() const { return dir_; }

  pid_t Start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
    pid_t pid = fork();
    if (pid == 0) {
      // The service's firewall set-up runs the machine's firewall tools when it finds them:
      // never on the machine that runs the tests.
      static char no_tools[] = "PATH=/nonexistent-zentrovia-test-path";
      putenv(no_tools);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      std::string path = exe().string();
      argv.push_back(path.data());
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // The test's stdout stays clean.
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }
  int Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int status = 0;
    waitpid(Start(args, env), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  test::TempDir dir_;
};

void WaitForLines(const fs::path& log, size_t n) {
  for (int i = 0; i < 100 && (!fs::exists(log) || LogMessages(log).size() < n); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(ServiceProcess, AForegroundRunStoppedBySigtermLogsItsLifecycleInOrder) {
  Installation inst;
  pid_t pid = inst.Start();
  WaitForLines(inst.log(), 3);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(LogMessages(inst.log()),
            (std::vector<std::string>{
                "Serviço criado",
                "Serviço iniciado. Primeiro ciclo do Zentrovia em 3 minutos. " + VersionText(),
                "Serviço executado", "Serviço parado", "Serviço encerrado"}));
}

// Under systemd (Type=notify, WatchdogSec=): ready once started, watchdog pings from the
// running service, stopping when asked to stop; a watchdog meant for another process is not
// answered.
TEST(ServiceProcess, SaysReadyPingsTheWatchdogAndSaysStoppingToSystemd) {
  struct Case {
    std::string watchdog_pid;  // "" : not set
    bool pings;
  };
  for (const Case& c : {Case{"", true}, Case{"1", false}}) {
    SCOPED_TRACE("WATCHDOG_PID=" + c.watchdog_pid);
    NotifySocket notify;
    ASSERT_TRUE(notify.bound());
    Installation inst;
    std::vector<std::string> env = {notify.env(), "WATCHDOG_USEC=200000"};
    if (!c.watchdog_pid.empty()) env.push_back("WATCHDOG_PID=" + c.watchdog_pid);
    pid_t pid = inst.Start({}, env);
    WaitForLines(inst.log(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    kill(pid, SIGTERM);
    std::vector<std::string> got = notify.ReadUntil("STOPPING=1");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "STOPPING=1");
    EXPECT_EQ(std::count(got.begin(), got.end(), "READY=1"), 1);
    const auto pings = std::count(got.begin(), got.end(), "WATCHDOG=1");
    if (c.pings) {
      EXPECT_GE(pings, 2);
    } else {
      EXPECT_EQ(pings, 0);
    }
  }
}

TEST(ServiceProcess, PauseAndContinueComeFromSigtstpAndSigcont) {
  Installation inst;
  pid_t pid = inst.Start();
  WaitForLines(inst.log(), 3);
  kill(pid, SIGTSTP);
  WaitForLines(inst.log(), 4);
  kill(pid, SIGCONT);
  WaitForLines(inst.log(), 5);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(LogMessages(inst.log()),
            (std::vector<std::string>{
                "Serviço criado",
                "Serviço iniciado. Primeiro ciclo do Zentrovia em 3 minutos. " + VersionText(),
                "Serviço executado", "Serviço pausado", "Serviço despausado", "Serviço parado",
                "Serviço encerrado"}));
}

TEST(ServiceProcess, ASecondProcessOnTheSameInstallationIsRefused) {
  Installation inst;
  pid_t pid = inst.Start();
  WaitForLines(inst.log(), 3);
  EXPECT_EQ(inst.Run({"-SYNC", "-NOPROBE"}), 3);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(ServiceProcess, AFolderWhereTheLockCannotBeMadeIsSaidPlainly) {
  Installation inst;
  // The lock file's name is taken by a directory, which cannot be opened as one (a read-only
  // folder does the same, but not for root, who runs the tests).
  fs::create_directory(inst.dir().path() / "SrvZentrovia.lock");
  const std::string err = inst.dir().dir() + "stderr.txt";
  int status = 0;
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(err.c_str(), "w", stderr)) _exit(126);
    std::string path = inst.exe().string();
    char* argv[] = {path.data(), const_cast<char*>("-SYNC"), nullptr};
    execv(path.c_str(), argv);
    _exit(127);
  }
  waitpid(pid, &status, 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 3);
  const std::string text = test::ReadFile(err);
  EXPECT_NE(text.find("the lock file that keeps a second process off this installation cannot "
                      "be created"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("another SrvZentrovia process"), std::string::npos) << text;
}

TEST(ServiceProcess, InstallAndUninstallWriteAndRemoveTheSystemdUnit) {
  Installation inst;
  test::TempDir units;
  const std::string unit_env = "SRVZENTROVIA_UNIT_DIR=" + units.path().string();
  const fs::path unit = units.path() / "srvzentrovia.service";

  ASSERT_EQ(inst.Run({"-install", "-silent"}, {unit_env}), 0);
  std::string text = test::ReadFile(unit);
  EXPECT_NE(text.find("\nExecStart=" + inst.exe().string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WantedBy=multi-user.target"), std::string::npos);
  // Restarted when it dies, and when its cycles' thread stops pinging systemd's watchdog.
  for (const char* line : {"\nType=notify\n", "\nWatchdogSec=900\n", "\nRestart=always\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(LogMessages(inst.log()),
            (std::vector<std::string>{"Serviço criado", "Iniciando instalação do serviço",
                                      "Serviço instalado com sucesso", "Serviço encerrado"}));

  // A second install fails and says so; the unit stays as it was.
  EXPECT_NE(inst.Run({"/INSTALL", "/SILENT"}, {unit_env}), 0);
  EXPECT_EQ(test::ReadFile(unit), text);

  fs::remove(inst.log());
  ASSERT_EQ(inst.Run({"/UNINSTALL", "/SILENT"}, {unit_env}), 0);
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_EQ(LogMessages(inst.log()),
            (std::vector<std::string>{"Serviço criado", "Iniciando desinstalação do serviço",
                                      "Serviço desinstalado com sucesso", "Serviço encerrado"}));
}

// A full log is renamed by the service, which holds the installation's lock, and never by
// -INSTALL or -STATUS, which may run beside it: two processes shifting the same files would
// lose some.
TEST(ServiceProcess, OnlyTheProcessHoldingTheInstallationRenamesAFullLog) {
  Installation inst;
  std::ofstream(inst.dir().path() / "Dorvali.ini")
      << "[SrvZentrovia]\r\nLogFileKiB=1\r\nLogFiles=3\r\n";
  std::string full;
  while (full.size() < 1024) full += "09/12/2026 14:05:07 - old line\r\n";
  std::ofstream(inst.log(), std::ios::binary) << full;
  const fs::path previous = inst.dir().path() / "Zentrovia.1.log";
  test::TempDir units;

  ASSERT_EQ(inst.Run({"-INSTALL", "-SILENT"}, {"SRVZENTROVIA_UNIT_DIR=" + units.path().string()}),
            0);
  inst.Run({"-STATUS"});
  EXPECT_FALSE(fs::exists(previous));
  const std::string before = test::ReadFile(inst.log());
  EXPECT_EQ(before.substr(0, full.size()), full);
  EXPECT_GT(before.size(), full.size()) << "-INSTALL appends its lines";

  const pid_t pid = inst.Start();
  for (int i = 0; i < 100 && !fs::exists(previous); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  WaitForLines(inst.log(), 3);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(test::ReadFile(previous), before);
  const std::vector<std::string> lines = LogMessages(inst.log());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Serviço criado");
}

}  // namespace
}  // namespace zv
