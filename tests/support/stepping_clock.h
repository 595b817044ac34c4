#pragma once
// A clock that moves on by a fixed step at every reading: work takes time by it, so the time
// bounds of long jobs end their parts, without a test timing anything. Safe to read from any
// thread.

#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace zv::test {

class SteppingClock : public IClock {
 public:
  SteppingClock(DateTime start, int64_t step_ms) : us_(start.micros()), step_us_(step_ms * 1000) {}
  DateTime Now() const override { return DateTime::FromMicros(us_.fetch_add(step_us_)); }

 private:
  mutable std::atomic<int64_t> us_;
  int64_t step_us_;
};

}  // namespace zv::test
