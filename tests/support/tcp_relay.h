#pragma once
// TcpRelay: a TCP relay between the service and the Firebird server that can stop passing
// bytes while keeping every socket open, as a store machine that lost power or a dropped VPN
// looks from the client side (no FIN, no RST, no byte).
//
//   TcpRelay relay;                // listens on a free loopback address, port 3050, and
//                                  // forwards to 127.0.0.1:3050
//   ... connect the store to relay.address() ...
//   relay.Freeze();                // both directions hold their bytes; sockets stay open
//   relay.Thaw();                  // bytes flow again, nothing lost
//
// The store is reached on port 3050 only, so each relay needs a loopback address of its own.
// With no address given, one is chosen at run time: the relay binds addresses of
// 127.1.0.0/16 from a random start until one is free, so that tests and whole suites running
// at once on one machine never share one (127.0.0.x stays for the tests' own use). Port 0
// lets the system choose the port; port() tells which.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

// The few socket calls the relay makes, for Linux and for Windows (Winsock, under Wine in
// this project's Windows suite).
namespace relay_socket {
#ifdef _WIN32
using Fd = SOCKET;
constexpr Fd kNone = INVALID_SOCKET;
inline void Startup() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}
inline Fd Open() {
  return ::socket(AF_INET, SOCK_STREAM, 0);
}
inline void Close(Fd fd) {
  ::closesocket(fd);
}
inline int Error() {
  return WSAGetLastError();
}
inline bool InUse(int error) {
  return error == WSAEADDRINUSE;
}
inline std::string Text(int error) {
  return "socket error " + std::to_string(error);
}
inline int Poll(Fd fd, int timeout_ms) {
  WSAPOLLFD p{fd, POLLIN, 0};
  return ::WSAPoll(&p, 1, timeout_ms);
}
inline Fd Accept(Fd listen_fd) {
  return ::accept(listen_fd, nullptr, nullptr);
}
// After a poll that found the socket readable, a recv does not block.
inline long Recv(Fd fd, char* buf, long n) {
  return ::recv(fd, buf, static_cast<int>(n), 0);
}
inline long Send(Fd fd, const char* buf, long n) {
  return ::send(fd, buf, static_cast<int>(n), 0);
}
inline bool Retry(int) {
  return false;
}
inline void ShutdownWrite(Fd fd) {
  ::shutdown(fd, SD_SEND);
}
// Windows lets a second socket take an address bound with SO_REUSEADDR: none is set, so the
// bind alone claims the address.
inline void ReuseAddress(Fd) {}
#else
using Fd = int;
constexpr Fd kNone = -1;
inline void Startup() {}
inline Fd Open() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
inline void Close(Fd fd) {
  ::close(fd);
}
inline int Error() {
  return errno;
}
inline bool InUse(int error) {
  return error == EADDRINUSE;
}
inline std::string Text(int error) {
  return std::strerror(error);
}
inline int Poll(Fd fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms);
}
inline Fd Accept(Fd listen_fd) {
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}
inline long Recv(Fd fd, char* buf, long n) {
  return ::recv(fd, buf, static_cast<size_t>(n), MSG_DONTWAIT);
}
inline long Send(Fd fd, const char* buf, long n) {
  return ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
}
inline bool Retry(int error) {
  return error == EAGAIN || error == EINTR;
}
inline void ShutdownWrite(Fd fd) {
  ::shutdown(fd, SHUT_WR);
}
// SO_REUSEADDR passes over connections of an earlier relay still in TIME_WAIT; on Linux it
// never lets two sockets listen on one address and port, so the bind still claims it.
inline void ReuseAddress(Fd fd) {
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}
#endif
inline void NoDelay(Fd fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}
}  // namespace relay_socket

class TcpRelay {
 public:
  // An empty listen address: a free one, chosen at run time.
  explicit TcpRelay(std::string listen_address = "", int port = 3050,
                    std::string target_address = "127.0.0.1", int target_port = 3050)
      : target_address_(std::move(target_address)), target_port_(target_port) {
    relay_socket::Startup();
    if (!listen_address.empty()) {
      if (!Listen(listen_address, port))
        throw std::runtime_error("relay: cannot listen on " + listen_address + ":" +
                                 std::to_string(port) + ": " +
                                 relay_socket::Text(relay_socket::Error()));
    } else {
      std::random_device random;
      const uint32_t start = random() & 0xffff;
      bool listening = false;
      for (uint32_t i = 0; i < 0x10000 && !listening; ++i) {
        const uint32_t host = (start + i) & 0xffff;
        if (host == 0 || host == 0xffff) continue;
        const std::string candidate =
            "127.1." + std::to_string(host >> 8) + "." + std::to_string(host & 0xff);
        listening = Listen(candidate, port);
        const int error = listening ? 0 : relay_socket::Error();
        if (!listening && !relay_socket::InUse(error))
          throw std::runtime_error("relay: cannot listen on " + candidate + ":" +
                                   std::to_string(port) + ": " + relay_socket::Text(error));
      }
      if (!listening) throw std::runtime_error("relay: no free loopback address");
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // Where the relay listens: connect the store here.
  const std::string& address() const { return address_; }
  int port() const { return port_; }

  ~TcpRelay() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      frozen_ = false;
    }
    changed_.notify_all();
    acceptor_.join();
    for (auto& t : pumps_) t.join();
    relay_socket::Close(listen_fd_);
    for (relay_socket::Fd fd : fds_) relay_socket::Close(fd);
  }

  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  void Freeze() {
    std::lock_guard<std::mutex> lock(mutex_);
    frozen_ = true;
  }
  void Thaw() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frozen_ = false;
    }
    changed_.notify_all();
  }
  // Freezes once `bytes` more bytes went from the client to the server: a stall in the
  // middle of a conversation, after a request left but before its answer came.
  void FreezeAfterClientBytes(long bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    freeze_after_ = client_bytes_ + bytes;
  }
  // Freezes when the client starts its n-th request from now (a request: what the client
  // sends after the server's last answer), holding that request back: n = 1 stalls the very
  // next call that reaches the server.
  void FreezeAtRequest(long n) {
    std::lock_guard<std::mutex> lock(mutex_);
    freeze_at_request_ = requests_ + n;
  }
  bool Frozen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frozen_;
  }
  // Requests the client started so far.
  long Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Bytes passed from the client to the server so far.
  long ClientBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_bytes_;
  }
  // Connections accepted so far, and of them those accepted while frozen (an attach begun
  // after a stall).
  int Accepted() const { return accepted_.load(); }
  int AcceptedWhileFrozen() const { return accepted_frozen_.load(); }

 private:
  // Binds and listens on address:port (0: a port the system chooses); false with errno set
  // when it cannot.
  bool Listen(const std::string& address, int port) {
    const relay_socket::Fd fd = relay_socket::Open();
    if (fd == relay_socket::kNone) return false;
    relay_socket::ReuseAddress(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
      relay_socket::Close(fd);
      return false;
    }
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      const int why = relay_socket::Error();
      relay_socket::Close(fd);
#ifdef _WIN32
      WSASetLastError(why);
#else
      errno = why;
#endif
      return false;
    }
    listen_fd_ = fd;
    address_ = address;
    port_ = ntohs(a.sin_port);
    return true;
  }

  // Waits while frozen; false once the relay stops.
  bool WaitThawed() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !frozen_ || stopping_; });
    return !stopping_;
  }
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

  void AcceptLoop() {
    while (!Stopping()) {
      if (relay_socket::Poll(listen_fd_, 50) <= 0) continue;
      const relay_socket::Fd client = relay_socket::Accept(listen_fd_);
      if (client == relay_socket::kNone) continue;
      const relay_socket::Fd server = relay_socket::Open();
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(target_port_));
      ::inet_pton(AF_INET, target_address_.c_str(), &a.sin_addr);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        relay_socket::Close(server);
        relay_socket::Close(client);
        continue;
      }
      relay_socket::NoDelay(client);
      relay_socket::NoDelay(server);
      ++accepted_;
      std::lock_guard<std::mutex> lock(mutex_);
      if (frozen_) ++accepted_frozen_;
      fds_.push_back(client);
      fds_.push_back(server);
      pumps_.emplace_back([this, client, server] { Pump(client, server, true); });
      pumps_.emplace_back([this, client, server] { Pump(server, client, false); });
    }
  }

  // Copies from `from` to `to` until either side closes or the relay stops. While frozen it
  // neither reads nor writes, so the bytes wait in the kernel's buffers.
  void Pump(relay_socket::Fd from, relay_socket::Fd to, bool from_client) {
    char buf[16384];
    for (;;) {
      if (!WaitThawed()) return;
      const int r = relay_socket::Poll(from, 50);
      if (r == 0) continue;
      if (r < 0) return;
      if (!WaitThawed()) return;
      long n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        long room = sizeof buf;
        if (from_client && freeze_after_ >= 0) room = std::max(0L, freeze_after_ - client_bytes_);
        if (room == 0) {
          frozen_ = true;
          freeze_after_ = -1;
          continue;
        }
        if (from_client && !last_from_client_ && freeze_at_request_ == requests_ + 1) {
          frozen_ = true;
          freeze_at_request_ = -1;
          continue;
        }
        n = relay_socket::Recv(from, buf, std::min<long>(room, sizeof buf));
        if (n > 0 && from_client) {
          client_bytes_ += n;
          if (!last_from_client_) ++requests_;
        }
        if (n > 0) last_from_client_ = from_client;
      }
      if (n < 0 && relay_socket::Retry(relay_socket::Error())) continue;
      if (n <= 0) {
        relay_socket::ShutdownWrite(to);
        return;
      }
      for (long done = 0; done < n;) {
        const long w = relay_socket::Send(to, buf + done, n - done);
        if (w <= 0) return;
        done += w;
      }
    }
  }

  std::string target_address_;
  int target_port_;
  std::string address_;
  int port_ = 0;
  relay_socket::Fd listen_fd_ = relay_socket::kNone;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool frozen_ = false;
  bool stopping_ = false;
  long client_bytes_ = 0;
  long freeze_after_ = -1;
  long requests_ = 0;
  long freeze_at_request_ = -1;
  bool last_from_client_ = false;
  std::atomic<int> accepted_{0};
  std::atomic<int> accepted_frozen_{0};
  std::vector<std::thread> pumps_;
  std::vector<relay_socket::Fd> fds_;
};

}  // namespace zv::test
