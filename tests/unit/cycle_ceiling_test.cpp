// The cycle ceiling: a cycle that made no progress for its length is reported once, with
// what it was doing; one that ends in time, or keeps making progress, is not.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/work_progress.h"
#include "service/cycle_ceiling.h"

namespace zv {
namespace {

struct Reports {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::promise<void> first;
  void Add(const std::string& what, int s) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(what + " " + std::to_string(s));
    if (lines.size() == 1) first.set_value();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

TEST(CycleCeiling, ACycleStuckPastItIsReportedOnceWithWhatItWasDoing) {
  Reports reports;
  CycleCeiling ceiling([&](const std::string& what, int s) { reports.Add(what, s); });
  // Ends well inside its ceiling: never reported.
  ceiling.Begin(1);
  ceiling.End();
  ceiling.Begin(1);
  ceiling.Doing("EnviarVendasZentrovia");
  ASSERT_EQ(reports.first.get_future().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);
  // Reported once, though the cycle goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ceiling.End();
  EXPECT_EQ(reports.Lines(), std::vector<std::string>{"EnviarVendasZentrovia 1"});
}

// The thread sleeps until the due time it knows; a cycle whose ceiling comes sooner than
// that (a new cycle with a shorter ceiling, or a ceiling lowered inside the cycle) must
// still be seen in time.
TEST(CycleCeiling, AShorterCeilingThanTheOneSleptOnIsStillSeen) {
  for (bool lowered_inside : {false, true}) {
    SCOPED_TRACE(lowered_inside ? "lowered inside the cycle" : "a new cycle");
    Reports reports;
    CycleCeiling ceiling([&](const std::string& what, int s) { reports.Add(what, s); });
    ceiling.Begin(3600);
    // The thread now sleeps for an hour.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (lowered_inside) {
      ceiling.Adjust(1);
    } else {
      ceiling.End();
      ceiling.Begin(1);
    }
    ceiling.Doing("EnviarVendasZentrovia");
    ASSERT_EQ(reports.first.get_future().wait_for(std::chrono::seconds(60)),
              std::future_status::ready);
    ceiling.End();
    EXPECT_EQ(reports.Lines(), std::vector<std::string>{"EnviarVendasZentrovia 1"});
  }
}

// A cycle that goes on for several ceilings but hears back from the store or the platform
// all the while is working: never reported. Once the answers stop, it is reported a ceiling
// after the last one.
TEST(CycleCeiling, ACycleThatKeepsMakingProgressIsNeverEndedOneThatStopsIs) {
  Reports reports;
  WorkProgress progress;
  CycleCeiling ceiling([&](const std::string& what, int s) { reports.Add(what, s); }, progress);
  std::future<void> first = reports.first.get_future();
  ceiling.Begin(1);
  ceiling.Doing("VerificaReenvio");
  for (int i = 0; i < 30; ++i) {  // three ceilings' worth
    progress.Note();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(reports.Lines().empty()) << "a working cycle was reported stuck";
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ceiling.End();
  EXPECT_EQ(reports.Lines(), std::vector<std::string>{"VerificaReenvio 1"});
}

// What systemd's watchdog pings follow: working while the cycle's start or last progress is
// less than its ceiling ago; progress noted before the cycle began does not count.
TEST(CycleCeiling, WorkingCountsFromTheCyclesStartOrItsLastProgress) {
  using std::chrono::seconds;
  WorkProgress progress;
  CycleCeiling ceiling([](const std::string&, int) {}, progress);
  const auto before = std::chrono::steady_clock::now();
  progress.NoteAt(before);
  EXPECT_FALSE(ceiling.Working(before)) << "no cycle runs";
  ceiling.Begin(600);
  const auto t0 = std::chrono::steady_clock::now();
  struct Case {
    int progress_at_s;  // after the start; < 0: none since it
    int now_s;
    bool working;
  };
  const Case cases[] = {
      {-1, 0, true},     {-1, 599, true},    {-1, 601, false},   {500, 601, true},
      {500, 1099, true}, {500, 1101, false}, {3000, 3599, true}, {3000, 3601, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("progress at " + std::to_string(c.progress_at_s) + " s, now " +
                 std::to_string(c.now_s) + " s");
    if (c.progress_at_s >= 0) progress.NoteAt(t0 + seconds(c.progress_at_s));
    EXPECT_EQ(ceiling.Working(t0 + seconds(c.now_s)), c.working);
  }
  ceiling.End();
  EXPECT_FALSE(ceiling.Working(t0 + seconds(3000)));
}

}  // namespace
}  // namespace zv
