#pragma once
// The service's registration as the system's service manager holds it, read back for the
// reports (-STATUS) and the checks of an installation. Windows only: systemd's unit is a file
// the package or -INSTALL writes, and nothing reads it back here.

#include <optional>
#include <string>
#include <vector>

namespace zv {

struct ServiceRecoveryAction {
  std::string action;  // "restart", "reboot", "run a program" or "none"
  int delay_s = 0;
};

// What the service manager does when the process ends without reporting a stop.
struct ServiceRecovery {
  int reset_period_s = 0;  // failures are counted over this long; -1: never reset
  std::vector<ServiceRecoveryAction> actions;

  bool operator==(const ServiceRecovery&) const = default;
};

struct ServiceRecord {
  bool registered = false;
  std::string state;       // "running", "stopped", "paused" ...
  std::string start_type;  // "automatic", "manual", "disabled" ...
  std::string account;     // "LocalSystem" when none was given
  std::string display_name;
  std::string binary_path;    // as held: quotes and arguments included
  bool this_program = false;  // the binary path names the running executable
  // None when the service manager does not tell them; recovery_error then says why.
  std::optional<ServiceRecovery> recovery;
  std::string recovery_error;
};

// What -INSTALL registers, and what the service sets at its start when they are missing: a
// process that ends without reporting a stop (the cycle ceiling ends it so) is started again
// a minute later, up to three times a day.
ServiceRecovery InstalledServiceRecovery();

// The record of the service SrvZentrovia; none where the system has no service control
// manager (Linux). A record that cannot be read has registered false and *error set.
std::optional<ServiceRecord> ReadServiceRecord(std::string* error);

// "restart after 60 s, restart after 60 s, restart after 60 s; failures counted over 24 h"
std::string RecoveryText(const ServiceRecovery& recovery);

}  // namespace zv
