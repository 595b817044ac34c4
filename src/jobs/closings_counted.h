#pragma once
// What the platform holds of the recent days' closings, by day and till: the figures each
// closing carried when it got its verdict. A closing counts the rows its day has when it runs;
// a sale committed later (open across midnight, a till that commits late) reaches the platform
// after a closing that does not count it, and its closing is then owed again
// (jobs/sales_after_closing.h). A backlog sent after its days were closed was counted: the
// figures match and nothing more is sent.
//
// Only the last kKeepDays days before today are kept. A sale that a closing could not count
// was committed after its day ended, and it reaches the upload minutes later; only a platform
// that refuses it for days keeps it back longer. Beyond the bound nothing is known, and a sale
// of such a day owes nothing (as before this was remembered): the file stays a few lines a
// till, whatever the backlog.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/money.h"

namespace zv {

class StateChanges;

// The members of one till's closing document that the store's rows decide.
struct ClosingFigures {
  Money net;                  // montoVentaLiquida
  Money cancelled;            // montoCancelaciones
  int64_t movements = 0;      // cantidadMovimientos
  int64_t cancellations = 0;  // cantidadCancelaciones
  bool operator==(const ClosingFigures&) const = default;
};

class ClosingsCounted {
 public:
  static constexpr int64_t kKeepDays = 7;

  // The daily closing moved past `day`: every till that sold was posted (NoteTill); a till
  // not noted had nothing to close. Each answers whether anything changed; a day before the
  // bound is not kept. Days that fell out of the bound are forgotten on the way.
  bool NoteDayClosed(DateTime day, DateTime today);
  // The closing of `day` and `till` got a verdict carrying `figures`.
  bool NoteTill(DateTime day, const std::string& till, const ClosingFigures& figures,
                DateTime today);

  // What the platform holds for that day and till: the figures last posted, zero figures for
  // a till that the day's closing did not post, nothing when the day is not known.
  std::optional<ClosingFigures> Posted(DateTime day, const std::string& till) const;

  bool Empty() const { return days_.empty() && tills_.empty(); }
  // The lines Write gives.
  size_t Lines() const { return days_.size() + tills_.size(); }

  // Where each change is noted for the file, as the line that replays it; none: in memory only.
  void NoteIn(StateChanges* changes) { changes_ = changes; }

  // The state file's lines of this concern, and back: IsLine tells them by their first field;
  // ReadLine answers false for one that cannot be read.
  void Write(std::ostream& out) const;
  static bool IsLine(const std::string& tag);
  bool ReadLine(const std::vector<std::string>& fields);

 private:
  void ForgetBefore(int64_t first_day);

  std::set<int64_t> days_;  // days closed, as DateTime::Days()
  std::map<std::pair<int64_t, std::string>, ClosingFigures> tills_;
  StateChanges* changes_ = nullptr;
};

}  // namespace zv
