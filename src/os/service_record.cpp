// What the service manager holds for the service: the parts that are the same everywhere.

#include "os/service_record.h"

namespace zv {

ServiceRecovery InstalledServiceRecovery() {
  ServiceRecovery r;
  r.reset_period_s = 24 * 60 * 60;
  // Example: three restarts 60 s apart, with failures counted over 86400 s.
  r.actions.assign(3, ServiceRecoveryAction{"restart", 60});
  return r;
}

std::string RecoveryText(const ServiceRecovery& recovery) {
  if (recovery.actions.empty()) return "none";
  std::string text;
  for (const ServiceRecoveryAction& a : recovery.actions) {
    if (!text.empty()) text += ", ";
    text += a.action;
    if (a.action != "none") text += " after " + std::to_string(a.delay_s) + " s";
  }
  const int period = recovery.reset_period_s;
  // A negative period means the count is never reset.
  if (period < 0) return text + "; failures counted for ever";
  text += "; failures counted over ";
  // Example: 86400 gives "24 h", 90 gives "90 s", and 0 gives "0 s", because zero is kept out of
  // the hour form.
  text += period % 3600 == 0 && period > 0 ? std::to_string(period / 3600) + " h"
                                           : std::to_string(period) + " s";
  return text;
}

}  // namespace zv
