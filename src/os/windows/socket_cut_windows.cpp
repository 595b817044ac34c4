#include "os/socket_cut.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>

namespace zv {

namespace {

// Windows lists no process's sockets, but a socket is a handle: the handle values in use are
// small multiples of four, and a socket is the one handle that answers getsockopt. This bound
// is far above the handles a service ever holds.
constexpr uintptr_t kHighestHandle = 0x4000;

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
  return -1;
}

// Each open TCP socket connected to peer_port as "handle local-port", so that a handle value
// reused by another socket counts as a new one (it has another local port).
std::vector<std::pair<SOCKET, std::string>> ListSockets(int peer_port) {
  std::vector<std::pair<SOCKET, std::string>> out;
  for (uintptr_t h = 4; h <= kHighestHandle; h += 4) {
    const SOCKET s = static_cast<SOCKET>(h);
    int type = 0;
    int len = sizeof type;
    if (::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) != 0 ||
        type != SOCK_STREAM)
      continue;
    sockaddr_storage peer{};
    int peer_len = sizeof peer;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        PortOf(peer) != peer_port)
      continue;
    sockaddr_storage local{};
    int local_len = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    out.emplace_back(s, std::to_string(h) + " " + std::to_string(PortOf(local)));
  }
  return out;
}

}  // namespace

std::vector<std::string> OpenSocketIds(int peer_port) {
  std::vector<std::string> ids;
  for (auto& s : ListSockets(peer_port)) ids.push_back(std::move(s.second));
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> SocketsOpenedSince(const std::vector<std::string>& before, int peer_port) {
  std::vector<std::string> now = OpenSocketIds(peer_port);
  std::vector<std::string> added;
  for (std::string& id : now)
    if (!std::binary_search(before.begin(), before.end(), id)) added.push_back(std::move(id));
  return added;
}

int ShutdownSockets(const std::vector<std::string>& ids, int peer_port) {
  int cut = 0;
  for (const auto& [s, id] : ListSockets(peer_port)) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    if (::shutdown(s, SD_BOTH) == 0) ++cut;
  }
  return cut;
}

}  // namespace zv
