#pragma once
// The changes of the service's state not yet in its file (jobs/service_state.h), noted by each
// concern as the line that replays it.

#include <string>
#include <utility>
#include <vector>

namespace zv {

// The changes of the state not yet in its file, one line each.
class StateChanges {
 public:
  void Note(std::string line) { lines_.push_back(std::move(line)); }
  bool Any() const { return !lines_.empty(); }
  size_t Count() const { return lines_.size(); }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace zv
