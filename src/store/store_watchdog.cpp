#include "store/store_watchdog.h"

#include <ibase.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/log_texts.h"
#include "base/work_progress.h"
#include "os/socket_cut.h"
#include "os/system.h"

namespace zv {

// How long a call whose sockets were shut down may take to return before the client's own
// cut follows.
constexpr std::chrono::seconds kShutdownGrace{2};

class StoreWatchdog {
 public:
  static StoreWatchdog& Get() {
    // Never destroyed: a connection may be used by a static object's destructor, and the
    // thread sleeps until a call needs it.
    static StoreWatchdog* watchdog = new StoreWatchdog();
    return *watchdog;
  }

  std::mutex mutex;

  // Called under mutex: the slot's deadline starts now.
  void Arm(StoreWatchSlot& slot) {
    if (slot.deadline.count() <= 0 || slot.cut_) return;
    slot.forcing_ = false;
    slot.armed_ = slot.deadline;
    slot.due_ = std::chrono::steady_clock::now() + slot.deadline;
    if (std::find(watched_.begin(), watched_.end(), &slot) == watched_.end())
      watched_.push_back(&slot);
    // A due time after the one the thread already waits for needs no wake-up: it finds the
    // later time when it wakes. So a call re-arms without a context switch.
    if (slot.due_ < waiting_until_) wake_.notify_one();
  }
  // Called under mutex.
  void Disarm(StoreWatchSlot& slot) {
    slot.forcing_ = false;
    watched_.erase(std::remove(watched_.begin(), watched_.end(), &slot), watched_.end());
  }

 private:
  StoreWatchdog() {
    std::thread([this] {
      BlockSignalsInThisThread();
      Run();
    }).detach();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (watched_.empty()) {
        waiting_until_ = std::chrono::steady_clock::time_point::max();
        wake_.wait(lock);
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      for (size_t i = 0; i < watched_.size();) {
        StoreWatchSlot& s = *watched_[i];
        if (s.due_ <= now) {
          if (!s.cut_ && CutLocked(s)) {
            // Shut down: the call returns at once where the client reads the socket itself.
            // Should it still wait (the Windows client waits on events of its own), the
            // client's own cut follows after a grace.
            s.forcing_ = true;
            s.due_ = now + kShutdownGrace;
            next = std::min(next, s.due_);
            ++i;
            continue;
          }
          if (s.forcing_ && !s.frames_.empty() && s.frames_.back().att)
            CutAttachment(*s.lib_, s.frames_.back().att);
          s.forcing_ = false;
          watched_.erase(watched_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          next = std::min(next, s.due_);
          ++i;
        }
      }
      waiting_until_ = next;
      if (next != std::chrono::steady_clock::time_point::max()) wake_.wait_until(lock, next);
    }
  }

  // Cuts the slot's call; true when it shut down the attachment's sockets and the call may
  // still need the client's own cut.
  bool CutLocked(StoreWatchSlot& s) {
    if (s.frames_.empty()) return false;
    const StoreWatchSlot::Frame& f = s.frames_.back();
    const auto secs = std::chrono::duration_cast<std::chrono::duration<double>>(s.armed_);
    char amount[32];
    std::snprintf(amount, sizeof amount, "%g", secs.count());
    s.cut_ = true;
    s.cut_text_ = log_text::StoreSilent(amount, f.what);
    if (!f.att) {
      ShutdownSockets(SocketsOpenedSince(f.sockets_before, s.peer_port), s.peer_port);
      return false;
    }
    if (!s.attachment_sockets_.empty() && ShutdownSockets(s.attachment_sockets_, s.peer_port) > 0)
      return true;
    // No socket known to be the attachment's (the system lists none): the client's own cut.
    CutAttachment(*s.lib_, f.att);
    return false;
  }

  std::condition_variable wake_;
  // The time the thread sleeps until (max: until woken); guarded by mutex.
  std::chrono::steady_clock::time_point waiting_until_ =
      std::chrono::steady_clock::time_point::max();
  std::vector<StoreWatchSlot*> watched_;
};

void StoreWatchSlot::Reset() {
  std::lock_guard<std::mutex> lock(StoreWatchdog::Get().mutex);
  cut_ = false;
  cut_text_.clear();
}

bool StoreWatchSlot::Cut() const {
  std::lock_guard<std::mutex> lock(StoreWatchdog::Get().mutex);
  return cut_;
}

std::string StoreWatchSlot::CutText() const {
  std::lock_guard<std::mutex> lock(StoreWatchdog::Get().mutex);
  return cut_text_;
}

StoreCallWatch::StoreCallWatch(StoreWatchSlot& slot, FbClientLibrary& lib,
                               Firebird::IAttachment* att, const char* what)
    : slot_(slot) {
  // Taken outside the lock: listing the sockets reads the file system.
  std::vector<std::string> before;
  if (!att) before = OpenSocketIds(slot.peer_port);
  StoreWatchdog& w = StoreWatchdog::Get();
  std::lock_guard<std::mutex> lock(w.mutex);
  slot_.lib_ = &lib;
  // Held while watched, so that a cut never reaches a released attachment.
  if (att) att->addRef();
  slot_.frames_.push_back({att, what, std::move(before)});
  w.Arm(slot_);
}

StoreCallWatch::~StoreCallWatch() {
  StoreWatchdog& w = StoreWatchdog::Get();
  Firebird::IAttachment* att = nullptr;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    // A call that ended without a cut heard back from the server: the cycle is working.
    if (!slot_.cut_) ProcessWorkProgress().Note();
    att = slot_.frames_.back().att;
    slot_.frames_.pop_back();
    // A cut call that returned needs no more cutting, whatever watch is still open around it.
    if (slot_.frames_.empty() || slot_.cut_)
      w.Disarm(slot_);
    else
      w.Arm(slot_);
  }
  if (att) att->release();
}

void StoreWatchSlot::Attached() {
  std::vector<std::string> before;
  {
    std::lock_guard<std::mutex> lock(StoreWatchdog::Get().mutex);
    if (frames_.empty() || frames_.back().att) return;
    before = frames_.back().sockets_before;
  }
  // Listed outside the lock: it reads the file system.
  std::vector<std::string> sockets = SocketsOpenedSince(before, peer_port);
  std::lock_guard<std::mutex> lock(StoreWatchdog::Get().mutex);
  attachment_sockets_ = std::move(sockets);
}

void StoreWatchSlot::Step(const char* what) {
  StoreWatchdog& w = StoreWatchdog::Get();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (frames_.empty()) return;
  if (!cut_) ProcessWorkProgress().Note();
  frames_.back().what = what;
  w.Arm(*this);
}

void CutAttachment(FbClientLibrary& lib, Firebird::IAttachment* att) {
  if (!att) return;
  Firebird::IStatus* status = lib.master->getStatus();
  Firebird::CheckStatusWrapper wrapper(status);
  att->cancelOperation(&wrapper, fb_cancel_abort);
  status->dispose();
}

}  // namespace zv
