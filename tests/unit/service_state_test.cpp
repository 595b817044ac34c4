// The state file: what it holds comes back whole after a restart, and a file that is damaged
// in any way is logged and ignored, never a reason for the service not to start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "jobs/service_state.h"
#include "support/temp_dir.h"

namespace zv {
namespace {

ServiceState FullState() {
  ServiceState s;
  s.sale_gaps[1001] = DateTime::FromParts(2026, 12, 9, 14, 5, 7, 250);
  s.sale_gaps[1003] = DateTime::FromParts(2026, 12, 9, 14, 6, 0);
  s.cancellation_gaps[41] = DateTime::FromParts(2026, 12, 8, 23, 59, 59, 999999);
  s.resend_poll.Begin(DateTime::FromParts(2026, 12, 8, 8, 0, 0));
  s.resend_poll.MarkDone("MOVIMIENTOS|07/12/2026||0|venda 5");
  s.resend_poll.MarkDone("CIERRES_DIARIOS|07/12/2026|2|0|caixa 2");
  s.promotion_import = DateTime::FromParts(2026, 12, 9, 13, 0, 0);
  s.promotions_done = {1005, 1007};
  OwedClosing a;
  a.day = DateTime::FromParts(2026, 12, 7);
  a.till = "2";
  a.since = DateTime::FromParts(2026, 12, 9, 14, 5, 7);
  a.retry_at = DateTime::FromParts(2026, 12, 9, 14, 10, 7);
  a.failures = 3;
  a.done.MarkDone("devido|caixa 2");
  OwedClosing b;
  b.day = DateTime::FromParts(2026, 12, 6);
  b.till = "";  // a till the store left empty
  s.owed_closings = {a, b};
  return s;
}

TEST(ServiceStateFile, WhatIsSavedComesBackWhole) {
  test::TempDir dir;
  const StateFile file(dir.dir() + kStateFileName);
  const ServiceState saved = FullState();
  file.Save(saved);
  EXPECT_FALSE(std::filesystem::exists(dir.dir() + kStateFileName + ".tmp"));

  std::vector<std::string> log;
  ServiceState loaded;
  loaded.sale_gaps[7] = DateTime();  // what was in memory before goes
  file.Load(loaded, [&](const std::string& m) { log.push_back(m); });
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(loaded.Serialize(), saved.Serialize());
  EXPECT_EQ(loaded.sale_gaps, saved.sale_gaps);
  EXPECT_EQ(loaded.cancellation_gaps, saved.cancellation_gaps);
  EXPECT_EQ(loaded.resend_poll.Poll(), saved.resend_poll.Poll());
  EXPECT_EQ(loaded.resend_poll.Keys(), saved.resend_poll.Keys());
  EXPECT_EQ(loaded.promotions_done, saved.promotions_done);
  ASSERT_EQ(loaded.owed_closings.size(), 2u);
  EXPECT_EQ(loaded.owed_closings[0].retry_at, saved.owed_closings[0].retry_at);
  EXPECT_EQ(loaded.owed_closings[0].failures, 3);
  EXPECT_TRUE(loaded.owed_closings[0].done.Done("devido|caixa 2"));
  EXPECT_EQ(loaded.owed_closings[1].till, "");
  EXPECT_EQ(loaded.owed_closings[1].done.Size(), 0u);

  // Written again, the file holds the new state only.
  file.Save(ServiceState());
  file.Load(loaded, [&](const std::string& m) { log.push_back(m); });
  EXPECT_TRUE(loaded.Empty());
  EXPECT_TRUE(log.empty());
}

TEST(ServiceStateFile, NoFileIsAnEmptyStateAndNothingToSay) {
  test::TempDir dir;
  std::vector<std::string> log;
  ServiceState s = FullState();
  StateFile(dir.dir() + kStateFileName).Load(s, [&](const std::string& m) { log.push_back(m); });
  EXPECT_TRUE(s.Empty());
  EXPECT_TRUE(log.empty());
}

TEST(ServiceStateFile, ADamagedFileIsLoggedAndTheStateStartsEmpty) {
  const std::string whole = FullState().Serialize();
  const std::string header = "SrvZentrovia state 1\n";
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"empty", "", "the file is empty"},
      {"cut short", whole.substr(0, whole.size() / 2), ""},
      {"without its last line", whole.substr(0, whole.size() - 4),
       "the file ends before its last line"},
      {"another file", "[Dorvali]\r\nServidor=x\r\n",
       "not a state file of this service (first line)"},
      {"a number that is none", header + "sale-gap\t10x\t2026-12-09 14:05:07.000000\nend\n",
       "line 2 cannot be read"},
      {"a date that is none", header + "sale-gap\t10\t2026-13-09 14:05:07.000000\nend\n",
       "line 2 cannot be read"},
      {"a line of no kind", header + "sale-gap 10\nend\n", "line 2 cannot be read"},
      {"a part before its closing", header + "owed-closing-done\tx\nend\n",
       "line 2 cannot be read"},
      {"text after the end", whole + "sale-gap\t1\t2026-12-09 14:05:07.000000\n",
       "text after the end, line "},
      {"bytes of anything", std::string("\0\xff\xfe\n\x01\x02", 6), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::ofstream(dir.path() / kStateFileName, std::ios::binary) << c.text;
    std::vector<std::string> log;
    ServiceState s = FullState();
    StateFile(dir.dir() + kStateFileName).Load(s, [&](const std::string& m) { log.push_back(m); });
    EXPECT_TRUE(s.Empty());
    ASSERT_EQ(log.size(), 1u);
    const std::string prefix = "Arquivo de estado Zentrovia.state ignorado: ";
    EXPECT_EQ(log[0].rfind(prefix + c.why, 0), 0u) << log[0];
    EXPECT_TRUE(log[0].ends_with("; o serviço começa sem ele")) << log[0];
  }
}

TEST(ServiceStateFile, ALogThatCannotBeWrittenDoesNotStopTheLoad) {
  test::TempDir dir;
  std::ofstream(dir.path() / kStateFileName) << "garbage";
  ServiceState s = FullState();
  StateFile(dir.dir() + kStateFileName).Load(s, [](const std::string&) {
    throw EInOutError("I/O error 28");
  });
  EXPECT_TRUE(s.Empty());
}

TEST(ServiceStateFile, AFileThatCannotBeWrittenRaisesAndTheOldOneStays) {
  test::TempDir dir;
  const StateFile missing_dir((dir.path() / "gone" / kStateFileName).string());
  EXPECT_THROW(missing_dir.Save(FullState()), EInOutError);

  // A directory where the file should be: the rename fails, the old content is untouched.
  const StateFile file(dir.dir() + kStateFileName);
  file.Save(FullState());
  const std::string before = test::ReadFile(dir.path() / kStateFileName);
  std::filesystem::create_directory(dir.path() / (std::string(kStateFileName) + ".tmp"));
  EXPECT_THROW(file.Save(ServiceState()), EInOutError);
  EXPECT_EQ(test::ReadFile(dir.path() / kStateFileName), before);
}

}  // namespace
}  // namespace zv
