#pragma once
// systemd's notification protocol, for a unit of Type=notify: each state is one datagram to
// the socket systemd names in NOTIFY_SOCKET. The protocol is a stable interface of systemd;
// speaking it directly keeps libsystemd and the libraries it brings out of the process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace zv {

// Sends `state` ("READY=1", "STOPPING=1", "WATCHDOG=1"). False outside systemd (no
// NOTIFY_SOCKET) or when the datagram could not be sent; neither stops the service.
bool SystemdNotify(std::string_view state);

// The watchdog interval systemd asks for (WatchdogSec= of the unit, passed as WATCHDOG_USEC,
// for this process when WATCHDOG_PID names one); zero when no watchdog is armed.
std::chrono::microseconds SystemdWatchdogInterval();

// Pings systemd's watchdog from a thread of its own every `every` while `working` answers
// true. The thread of the ticks cannot ping while a cycle holds it; this one speaks for a
// cycle that is working (its ceiling's view), and falls silent with it.
class WatchdogPingsWhile {
 public:
  WatchdogPingsWhile(std::chrono::microseconds every, std::function<bool()> working);
  ~WatchdogPingsWhile();
  WatchdogPingsWhile(const WatchdogPingsWhile&) = delete;
  WatchdogPingsWhile& operator=(const WatchdogPingsWhile&) = delete;

 private:
  std::chrono::microseconds every_;
  std::function<bool()> working_;
  std::mutex mutex_;
  std::condition_variable quit_changed_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace zv
