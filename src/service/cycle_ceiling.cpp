/*
 * Watches each sync cycle from a thread of its own, which sleeps until the cycle's due time and
 * calls the stuck handler when neither the cycle's start nor its last progress lies within the
 * ceiling. Begin, Adjust, Doing and End change the shared state under mutex_ from the cycle's
 * side. Run reads that state on the watcher thread, which is woken only when a new due time comes
 * before the time it already sleeps until.
 */
#include "service/cycle_ceiling.h"

#include <algorithm>

#include "os/system.h"

namespace zv {

CycleCeiling::CycleCeiling(StuckHandler on_stuck, const WorkProgress& progress)
    : on_stuck_(std::move(on_stuck)), progress_(progress) {
  thread_ = std::thread([this] {
    BlockSignalsInThisThread();
    Run();
  });
}

CycleCeiling::~CycleCeiling() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  // quit_ is set and the thread woken before the join; a handler that is running must return
  // before the destructor can finish.
  thread_.join();
}

void CycleCeiling::Begin(int ceiling_s) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = ceiling_s > 0;
    ceiling_s_ = ceiling_s;
    start_ = std::chrono::steady_clock::now();
    // due_ starts from start_ alone; Run takes the last progress into account only once this time
    // has passed.
    due_ = start_ + std::chrono::seconds(ceiling_s);
    what_ = "the sync cycle";
    wake = NeedsWake();
  }
  if (wake) changed_.notify_all();
}

void CycleCeiling::Adjust(int ceiling_s) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = ceiling_s > 0;
    ceiling_s_ = ceiling_s;
    due_ = DueLocked();
    wake = NeedsWake();
  }
  if (wake) changed_.notify_all();
}

void CycleCeiling::Doing(std::string what) {
  std::lock_guard<std::mutex> lock(mutex_);
  what_ = std::move(what);
}

void CycleCeiling::End() {
  // No wake-up: the thread finds the cycle ended when its wait runs out.
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
}

std::chrono::steady_clock::time_point CycleCeiling::DueLocked() const {
  // For example, with a ceiling of 600 s, a start at 0 s and the last progress at 500 s, the due
  // time is 1100 s. Progress noted before the start, by an earlier cycle, counts as the start.
  return std::max(start_, progress_.Last()) + std::chrono::seconds(ceiling_s_);
}

bool CycleCeiling::Working(std::chrono::steady_clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && now < DueLocked();
}

void CycleCeiling::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!running_) {
      waiting_until_ = std::chrono::steady_clock::time_point::max();
      changed_.wait(lock);
      continue;
    }
    // Progress is noted without waking this thread: a due time that came finds it here,
    // and the cycle sleeps on from its last progress.
    if (std::chrono::steady_clock::now() >= due_) due_ = DueLocked();
    if (std::chrono::steady_clock::now() < due_) {
      waiting_until_ = due_;
      changed_.wait_until(lock, due_);
      continue;
    }
    waiting_until_ = std::chrono::steady_clock::time_point::max();
    // running_ turns false before the handler runs, so a handler that returns does not get the
    // same cycle again, and Working answers false from then on.
    running_ = false;
    const std::string what = what_;
    const int ceiling_s = ceiling_s_;
    lock.unlock();
    on_stuck_(what, ceiling_s);
    lock.lock();
  }
}

}  // namespace zv
