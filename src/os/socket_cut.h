#pragma once
// Cutting the store client's sockets when it gives no handle to them: the attach has no
// attachment to cancel yet while it waits for the server's first answers, and the client's
// own cancel closes the socket from the calling thread, while the thread in the call may
// still be using the descriptor (a number that, once closed, the next socket of any thread
// may get). A shutdown leaves the descriptor open: the call in flight fails at once, and the
// thread that owns the attachment closes it when it lets the attachment go.

#include <string>
#include <vector>

namespace zv {

// The process's open TCP sockets connected to peer_port, as opaque ids that tell a socket
// from a later one given the same descriptor (empty where the system cannot list them).
std::vector<std::string> OpenSocketIds(int peer_port);

// The sockets of OpenSocketIds(peer_port) now that are not in `before` (sorted).
std::vector<std::string> SocketsOpenedSince(const std::vector<std::string>& before, int peer_port);

// Shuts down, both ways, each socket of `ids` that is still open as the same socket: a call
// blocked on one returns at once with an error. Never closes one. Returns how many it shut
// down.
int ShutdownSockets(const std::vector<std::string>& ids, int peer_port);

}  // namespace zv
