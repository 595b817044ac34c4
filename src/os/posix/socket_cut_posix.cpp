/*
 * Finds the process's connected TCP sockets by walking /proc/self/fd, keeping each link that reads
 * "socket:[...]" and whose peer port, from getpeername, matches. A socket's id joins its
 * descriptor number to that link target, so a number later reused by another socket gets a
 * different id. SocketsOpenedSince compares such ids with an earlier sorted list, and
 * ShutdownSockets lists the sockets again and acts only on those whose id still matches.
 */
#include "os/socket_cut.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace zv {

namespace {

// Gives -1 when getpeername fails or the family is neither IPv4 nor IPv6, so such a descriptor
// never matches a port.
int PeerPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return -1;
}

// Each open socket connected to peer_port as "fd socket:[inode]", so that a descriptor
// number reused by another socket counts as a new one.
std::vector<std::pair<int, std::string>> ListSockets(int peer_port) {
  std::vector<std::pair<int, std::string>> out;
  std::error_code ec;
  // If the directory cannot be opened, ec is set and the loop runs zero times, which gives an
  // empty list.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
    if (link_ec || target.rfind("socket:", 0) != 0) continue;
    const int fd = std::atoi(entry.path().filename().c_str());
    if (PeerPort(fd) != peer_port) continue;
    out.emplace_back(fd, std::to_string(fd) + " " + target);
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
  // The binary_search below needs `before` to be sorted, as OpenSocketIds returns it.
  std::vector<std::string> added;
  for (std::string& id : now)
    if (!std::binary_search(before.begin(), before.end(), id)) added.push_back(std::move(id));
  return added;
}

int ShutdownSockets(const std::vector<std::string>& ids, int peer_port) {
  int cut = 0;
  for (const auto& [fd, id] : ListSockets(peer_port)) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    if (::shutdown(fd, SHUT_RDWR) == 0) ++cut;
  }
  return cut;
}

}  // namespace zv
