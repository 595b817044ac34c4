// Long jobs work in parts: a resend poll of hundreds of sales against a slow platform goes on
// over several cycles with the sales upload between its parts, keeps what it already sent
// across a restart, and posts no sale twice; a later-day cancellation whose closing resend
// keeps failing is posted once, does not hold back the next one, and its closing goes out once
// the closings endpoint answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "closings_fixture.h"
#include "support/stepping_clock.h"

namespace zv {
namespace {

using test::DayLine;
using test::IsoDay;
using test::SqlDate;

using test::SteppingClock;

class LongJobsTest : public test::ClosingsFixture {
 protected:
  // Set as the service's clock by a test that needs time to pass; it outlives the service.
  std::unique_ptr<SteppingClock> stepping;

  // The documents posted to the movements endpoint, by "numero".
  std::map<std::string, int> PostsPerNumber(std::vector<std::string>* order = nullptr) const {
    std::map<std::string, int> n;
    for (const auto& r : platform_.Requests()) {
      if (r.method != "POST" || r.path.find("/movimientos/") == std::string::npos) continue;
      const size_t at = r.body.find(R"("numero":")");
      const std::string numero = at == std::string::npos
                                     ? "?"
                                     : r.body.substr(at + 10, r.body.find('"', at + 10) - at - 10);
      ++n[numero];
      if (order) order->push_back(numero);
    }
    return n;
  }
};

// The same on a fresh installation, whose store holds no poll time at all.
class LongResendPollTest : public LongJobsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LongResendPollTest, GoesOnInPartsWithTheSalesUploadBetween) {
  const bool fresh_installation = GetParam();
  const DateTime day = today.AddDays(-2);
  Settings(SqlDate(today), SqlDate(today.AddDays(-10)),
           fresh_installation ? "null" : "'" + IsoDay(today.AddDays(-1)) + " 08:00:00'", "1000");
  constexpr int kRequested = 240;
  constexpr int kNew = 6;
  std::vector<DayLine> rows;
  for (int v = 1; v <= kRequested; ++v) rows.emplace_back(v, 1, day, "10.00", "10.00", "1");
  for (int v = 1001; v <= 1000 + kNew; ++v)
    rows.emplace_back(v, 1, today.AddDays(-1), "10.00", "10.00", "1");
  Rows(rows);
  platform_.SetResendMovements(R"([{"fecha":")" + IsoDay(day) + R"(","tipo":"MOVIMIENTOS"}])");
  // A slow platform: every movement post answers after a while.
  platform_.AddFault({"/movimientos/", 0, "", "application/json", 5, -1});
  WriteIni("localhost", db_path);
  // A ceiling of 8 s: each part of the poll works for 2 s.
  std::ofstream(dir() + "Dorvali.ini", std::ios::app) << "[SrvZentrovia]\r\nCycleCeiling=8\r\n";
  stepping = std::make_unique<SteppingClock>(today.AddSeconds(10 * 3600), 50);
  clock_override = stepping.get();
  ConnectOk();

  const std::string done = "[R: " + Dated(today) + "]Renvios enviados com sucesso";
  auto poll_done = [&] {
    const auto log = LogMessages();
    return std::find(log.begin(), log.end(), done) != log.end();
  };
  int cycles = 0;
  while (!poll_done() && cycles < 200) {
    ASSERT_EQ(Service().ZentroviaTimerTimer(), CycleOutcome::JobDone)
        << "cycle " << cycles << ": " << ::testing::PrintToString(LogMessages());
    ++cycles;
    // A restart in the middle of the poll: it goes on from its state file.
    if (cycles == 5) {
      EXPECT_GT(Service().Context().state.resend_poll.Size(), 0u);
      RestartService();
      ConnectOk();
    }
  }
  ASSERT_TRUE(poll_done()) << "after " << cycles << " cycles";
  EXPECT_GT(cycles, 6) << "the poll ran in one part";

  std::vector<std::string> order;
  const std::map<std::string, int> posts = PostsPerNumber(&order);
  for (int v = 1; v <= kRequested; ++v) {
    const auto it = posts.find(std::to_string(v));
    ASSERT_NE(it, posts.end()) << "sale " << v << " never resent";
    EXPECT_EQ(it->second, 1) << "sale " << v;
  }
  // The new sales went out between the parts of the poll, each once, before it ended.
  for (int v = 1001; v <= 1000 + kNew; ++v) {
    const std::string numero = std::to_string(v);
    EXPECT_EQ(posts.count(numero) ? posts.at(numero) : 0, 1) << "sale " << v;
    EXPECT_LT(std::find(order.begin(), order.end(), numero) - order.begin(),
              static_cast<long>(order.size()) - 1);
  }
  EXPECT_LT(std::find(order.begin(), order.end(), std::to_string(1000 + kNew)) - order.begin(),
            std::find(order.begin(), order.end(), std::to_string(kRequested)) - order.begin());
  EXPECT_EQ(Service().Context().state.resend_poll.Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(StoredOrNullPollTime, LongResendPollTest, ::testing::Bool());

// A fresh installation (no poll time stored, no state file) whose -SYNC is killed at chosen
// points of its resend poll and sales upload, then started again: everything goes out, and each
// kill costs at most one extra post.
TEST_F(LongJobsTest, AFreshInstallationKilledAtChosenPostsLosesNothing) {
  const DateTime day = today.AddDays(-2);
  Settings(SqlDate(today), SqlDate(today.AddDays(-10)), "null", "1000");
  constexpr int kRequested = 40;
  constexpr int kNew = 20;
  std::vector<DayLine> rows;
  for (int v = 1; v <= kRequested; ++v) rows.emplace_back(v, 1, day, "10.00", "10.00", "1");
  for (int v = 1001; v <= 1000 + kNew; ++v)
    rows.emplace_back(v, 1, today.AddDays(-1), "10.00", "10.00", "1");
  Rows(rows);
  platform_.SetResendMovements(R"([{"fecha":")" + IsoDay(day) + R"(","tipo":"MOVIMIENTOS"}])");
  platform_.AddFault({"/movimientos/", 0, "", "application/json", 20, -1});
  WriteIni("localhost", db_path);
  const std::string exe = dir() + "SrvZentrovia";
  std::filesystem::copy_file(ZV_SERVICE_BINARY, exe);
  const auto start = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      static char no_tools[] = "PATH=/nonexistent-zentrovia-test-path";
      putenv(no_tools);
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      execl(exe.c_str(), exe.c_str(), "-SYNC", "-NOPROBE", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  const auto posts = [&] {
    int n = 0;
    for (const auto& [numero, count] : PostsPerNumber()) n += count;
    return n;
  };
  int kills = 0;
  for (const int at : {3, 11, 27, 41, 52}) {
    const pid_t pid = start();
    int status = 0;
    bool ended = false;
    while (posts() < at && !ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (ended) continue;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ++kills;
  }
  const pid_t last = start();
  int status = 0;
  waitpid(last, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::map<std::string, int> per_number = PostsPerNumber();
  for (int v : {1, kRequested / 2, kRequested, 1001, 1000 + kNew})
    EXPECT_EQ(per_number.count(std::to_string(v)), 1u) << "sale " << v << " never posted";
  EXPECT_EQ(per_number.size(), static_cast<size_t>(kRequested + kNew));
  EXPECT_GT(kills, 2);
  EXPECT_LE(posts(), kRequested + kNew + kills) << ::testing::PrintToString(per_number);
  EXPECT_EQ(Value("select count(*) from padrao where zentrovia_verificareenvio is null"), "0");
}

// An hour of 503 from the closings endpoint: each later-day cancellation is posted once, the
// closing resends they owe are tried at growing intervals meanwhile, and go out once the
// endpoint answers again; nothing is posted twice.
TEST_F(LongJobsTest, AnHourOfFailingClosingResendsPostsEachCancellationOnce) {
  const DateTime first_day = today.AddDays(-3);
  const DateTime second_day = today.AddDays(-2);
  const std::string cancelled_on = SqlDate(today.AddDays(-1));
  Settings(SqlDate(today), SqlDate(today.AddDays(-10)), "current_timestamp", "1000");
  Rows({DayLine(10, 1, first_day, "10.00", "10.00", "1"),
        DayLine(11, 1, first_day, "20.00", "20.00", "1", cancelled_on),
        DayLine(12, 1, second_day, "30.00", "30.00", "1")});
  Sql({"update vendas set codigocancelamento = 1 where venda = 11"});
  platform_.AddFault({"/cierresDiarios/", 503, "busy", "text/plain", 0, -1}, "POST", 0);
  ConnectOk();

  for (int minute = 0; minute < 60; ++minute) {
    if (minute == 10) {
      // The later cancellation, of another day's sale, comes while the first closing fails.
      Rows({DayLine(13, 1, second_day, "40.00", "40.00", "1", cancelled_on)});
      Sql({"update vendas set codigocancelamento = 2 where venda = 13"});
    }
    EXPECT_EQ(Service().ZentroviaTimerTimer(), CycleOutcome::JobDone) << "minute " << minute;
    clock.Advance(60);
  }
  std::map<std::string, int> posts = PostsPerNumber();
  EXPECT_EQ(posts, (std::map<std::string, int>{{"-11", 1}, {"-13", 1}}));
  EXPECT_EQ(Value("select zentrovia_ultcancelamento from padrao"), "2");
  // Tried at 0, 1, 3, 8, 18, 33 and 48 minutes (the second from minute 10), never each minute.
  const size_t tried = CountRequests("POST", "/cierresDiarios/");
  EXPECT_GE(tried, 8u);
  EXPECT_LE(tried, 14u);
  ASSERT_EQ(Service().Context().state.owed_closings.size(), 2u);

  platform_.ClearFaults();
  platform_.ClearRequests();
  for (int minute = 0; minute < 16; ++minute) {
    EXPECT_EQ(Service().ZentroviaTimerTimer(), CycleOutcome::JobDone);
    clock.Advance(60);
  }
  EXPECT_TRUE(Service().Context().state.owed_closings.empty());
  const std::vector<Post> closings = ClosingPosts();
  ASSERT_EQ(closings.size(), 2u);
  EXPECT_EQ(closings[0].body, test::Closing("10.00", "20.00", 2, first_day, 1));
  EXPECT_EQ(closings[1].body, test::Closing("30.00", "40.00", 2, second_day, 1));
  EXPECT_TRUE(PostsPerNumber().empty());
}

}  // namespace
}  // namespace zv
