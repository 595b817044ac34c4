// systemd's watchdog during a long sync cycle: the pings follow the cycle's progress (the
// cycle ceiling's view of it), so a cycle that keeps hearing back from the store or the
// platform is never ended by systemd however long it runs, and one that stops is ended by
// the ceiling, which falls silent for the watchdog only when it reports the cycle stuck.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/work_progress.h"
#include "os/posix/systemd_notify.h"
#include "service/cycle_ceiling.h"
#include "support/notify_socket.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

long Pings(const std::vector<std::string>& got) {
  return std::count(got.begin(), got.end(), "WATCHDOG=1");
}

TEST(SystemdWatchdog, PingsFollowTheCyclesProgressAndStopOnlyWhenTheCeilingEndsIt) {
  test::NotifySocket notify("-cycle");
  ASSERT_TRUE(notify.bound());
  ASSERT_EQ(setenv("NOTIFY_SOCKET", notify.name().c_str(), 1), 0);

  WorkProgress progress;
  std::atomic<bool> reported{false};
  CycleCeiling ceiling([&](const std::string&, int) { reported = true; }, progress);
  ceiling.Begin(1);
  {
    WatchdogPingsWhile pings(std::chrono::microseconds(50ms),
                             [&] { return ceiling.Working(std::chrono::steady_clock::now()); });
    // Three ceilings of a cycle that hears back every 100 ms: pinged all along.
    std::thread working([&] {
      for (int i = 0; i < 30; ++i) {
        progress.Note();
        std::this_thread::sleep_for(100ms);
      }
    });
    const std::vector<std::string> while_working = notify.ReadFor(3s);
    working.join();
    EXPECT_FALSE(reported.load());
    EXPECT_GE(Pings(while_working), 10);

    // No answer any more: the pings go on until the ceiling reports the cycle, then stop.
    std::vector<std::string> until_reported;
    for (int i = 0; i < 600 && !reported; ++i) {
      for (const std::string& m : notify.ReadFor(100ms)) until_reported.push_back(m);
    }
    ASSERT_TRUE(reported.load());
    EXPECT_GE(Pings(until_reported), 1) << "silent before the ceiling's own report";
    notify.ReadFor(200ms);  // a ping already on its way
    EXPECT_EQ(Pings(notify.ReadFor(1s)), 0) << "pinged for a cycle reported stuck";
  }
  ceiling.End();
  unsetenv("NOTIFY_SOCKET");
}

}  // namespace
}  // namespace zv
