/*
 * Sends systemd notifications as single datagrams to NOTIFY_SOCKET, and reads the watchdog
 * interval from WATCHDOG_USEC, ignoring it when WATCHDOG_PID names another process.
 * WatchdogPingsWhile starts a thread that, after each interval, asks its callback and pings only
 * when the answer is true. The destructor sets quit_ under the mutex and notifies, so the thread
 * wakes at once instead of finishing its wait, then joins it.
 */
#include "os/posix/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zv {

namespace {

// A whole decimal number without sign or trailing text; false for anything else.
bool ParseUnsigned(const char* text, unsigned long long& value) {
  // Requiring a digit first rejects "-1" and " 5", which strtoull would otherwise accept.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  // Overflow sets ERANGE and is rejected, and so is any trailing text.
  return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

bool SystemdNotify(std::string_view state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(path);
  // A length under 2 rejects a lone "/" or "@". A name that fills sun_path exactly is allowed
  // because its length is passed explicitly.
  if (len < 2 || len > sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path, len);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // the abstract namespace
  // The length covers exactly the name's bytes. This matters for an abstract name, where a
  // trailing zero would become part of the name.
  const auto addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);

  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&addr), addr_len);
  close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

std::chrono::microseconds SystemdWatchdogInterval() {
  unsigned long long usec = 0;
  if (!ParseUnsigned(std::getenv("WATCHDOG_USEC"), usec) || usec == 0) return {};
  // Set by systemd for the main process only; a child that inherited it is not watched.
  if (const char* pid_text = std::getenv("WATCHDOG_PID")) {
    unsigned long long pid = 0;
    if (!ParseUnsigned(pid_text, pid) || pid != static_cast<unsigned long long>(getpid()))
      return {};
  }
  return std::chrono::microseconds(usec);
}

WatchdogPingsWhile::WatchdogPingsWhile(std::chrono::microseconds every,
                                       std::function<bool()> working)
    : every_(every), working_(std::move(working)) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate returns true only once quit_ is set, and false on each timeout,
    // which leads to a ping. The callback runs with the mutex held, so the destructor waits for a
    // callback in progress.
    while (!quit_changed_.wait_for(lock, every_, [this] { return quit_; })) {
      if (working_()) SystemdNotify("WATCHDOG=1");
    }
  });
}

WatchdogPingsWhile::~WatchdogPingsWhile() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  quit_changed_.notify_all();
  thread_.join();
}

}  // namespace zv
