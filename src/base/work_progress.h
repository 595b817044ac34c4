#pragma once
// The work signal: the moment the process last heard back from what it waits on (a store
// call that completed, a platform answer that arrived). The cycle ceiling and systemd's
// watchdog read it to tell a cycle that works for long from one that waits on nothing: a
// long cycle keeps noting progress, a stuck one does not. Noting is one atomic store on the
// steady clock, cheap enough for every call.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zv {

class WorkProgress {
 public:
  using Clock = std::chrono::steady_clock;

  void Note() noexcept { NoteAt(Clock::now()); }
  void NoteAt(Clock::time_point at) noexcept {
    last_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // The last progress noted; the clock's epoch when none was.
  Clock::time_point Last() const noexcept {
    return Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed)));
  }

 private:
  std::atomic<Clock::rep> last_{0};
};

// The process's one signal: noted by the store's call watch and the platform client, read
// by the cycle ceiling.
inline WorkProgress& ProcessWorkProgress() {
  static WorkProgress progress;
  return progress;
}

}  // namespace zv
