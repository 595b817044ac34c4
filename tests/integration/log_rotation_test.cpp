// The log of a real -SYNC run under small limits: it is renamed as it fills, no more files
// than LogFiles are left, every line is in one of them once, and -STATUS still explains the
// last errors and retry times from the current and the previous file.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fake-platform/fake_platform.h"
#include "os/system.h"
#include "service/activity_log.h"
#include "support/binary_store_fixture.h"
#include "support/store_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code = -1;
  std::string output;
};

RunResult RunCommand(const std::string& command) {
  RunResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

constexpr int kLogFiles = 8;
constexpr size_t kLogFileBytes = 1024;

class LogRotationTest : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    if (StoreMissing()) return;
    platform = test::StartStorePlatform();
    // Two days of sales on the real clock, every job but the sales upload up to date.
    BuildSample(test::RecentSample(*platform, 2, 2, 40, true));
    WriteIni("localhost", db_path);
    std::ofstream(dir() + "Dorvali.ini", std::ios::app)
        << "[SrvZentrovia]\r\nLogFileKiB=1\r\nLogFiles=" << kLogFiles << "\r\n";
    exe = dir() + "SrvZentrovia";
    fs::copy_file(ZV_SERVICE_BINARY, exe);
  }

  // The log files, the oldest first.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> files;
    for (int n = 2 * kLogFiles; n >= 0; --n) {
      const std::string path = RotatedLogPath(dir() + "Zentrovia.log", n);
      if (fs::exists(path)) files.push_back(test::ReadFile(path));
    }
    return files;
  }

  std::unique_ptr<fake::FakePlatform> platform;
  std::string exe;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(LogRotationTest, ASyncRunKeepsItsLinesWholeInTheFilesAskedAndStatusStillExplains) {
  const int sales = std::stoi(
      Value("select count(distinct venda) from vendas where codigoproduto not in ('XXDESCONTOXX', "
            "'XXACRESCIMOXX', 'XXENTREGAXX', 'RECARGACELULAR')"));
  ASSERT_GT(sales, 20);
  // The first run stops at a 503 a few sales before the end; the second sends the rest, its
  // promotion import failing first: a few hundred bytes, so that both errors stay in the
  // current file or the one before it.
  platform->AddFault({"", 503, "busy", "text/plain", 0, 1}, "POST", sales - 4);
  const RunResult first = RunCommand(exe + " -SYNC -NOPROBE");
  EXPECT_EQ(first.exit_code, 2) << first.output;
  Sql({"update padrao set zentrovia_verificapromo = dateadd(-3 hour to current_timestamp)"});
  platform->AddFault({"/promociones", 503, "down", "text/plain", 0, -1});
  const RunResult second = RunCommand(exe + " -SYNC -NOPROBE");
  EXPECT_EQ(second.exit_code, 2) << second.output;
  int64_t posted = 0;
  for (const auto& [till, count] : platform->SalesPerTill()) posted += count;
  EXPECT_EQ(posted, sales);

  const std::vector<std::string> files = LogFiles();
  std::string all;
  for (const std::string& f : files) all += f;
  EXPECT_GT(all.size(), 3 * kLogFileBytes) << "the runs wrote too little to test anything";
  EXPECT_LE(files.size(), static_cast<size_t>(kLogFiles));
  for (const std::string& f : files) {
    // Whole lines: each file starts with a stamp and ends with its line break.
    ASSERT_GE(f.size(), 22u);
    EXPECT_EQ(f.compare(19, 3, " - "), 0) << f.substr(0, 40);
    EXPECT_EQ(f.substr(f.size() - 2), "\r\n");
    EXPECT_LE(f.size(), kLogFileBytes);
  }
  // Every line once, in order: each process's first and last line, and the verdict of every
  // batch the platform accepted (numbered 1, 2, 3 ... by the fake).
  const std::string text = AnsiToUtf8(all);
  EXPECT_EQ(text.find(" - Serviço criado\r\n"), 19u) << "the oldest file starts the first run";
  EXPECT_EQ(Count(text, " - Serviço criado\r\n"), 2);
  EXPECT_EQ(Count(text, " - Serviço encerrado\r\n"), 2);
  EXPECT_EQ(Count(text, "ERRO no Timer: ERESTException - HTTP/1.1 503 Service Unavailable"), 2);
  std::vector<int64_t> batches;
  for (size_t at = text.find("]Ok:"); at != std::string::npos; at = text.find("]Ok:", at + 1))
    batches.push_back(std::stoll(text.substr(at + 4, text.find('\r', at) - at - 4)));
  int64_t accepted = 0;
  for (const auto& [till, count] : platform->MovementsPerTill()) accepted += count;
  for (const auto& [till, count] : platform->ClosingsPerTill()) accepted += count;
  std::vector<int64_t> expected(static_cast<size_t>(accepted));
  for (size_t k = 0; k < expected.size(); ++k) expected[k] = static_cast<int64_t>(k) + 1;
  EXPECT_EQ(batches, expected);

  const RunResult status = RunCommand(exe + " -STATUS");
  EXPECT_EQ(status.exit_code, 0) << status.output;
  EXPECT_EQ(LogFiles(), files) << "-STATUS changes no log file";
  EXPECT_NE(status.output.find("ERRO no Timer: ERESTException - HTTP/1.1 503 Service Unavailable"),
            std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("AtualizaPromo              passed over until "), std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("LogFileKiB            1 (Dorvali.ini)"), std::string::npos)
      << status.output;
}

}  // namespace
}  // namespace zv
