#pragma once
// -CHECK: everything an installation needs, checked without changing anything anywhere: no
// log line, no state file written, the store read in read-only transactions (the settings
// by their plain select, never by the load that may move the start date), the platform
// asked one GET whose answer the service never acts on, and the installation's lock left
// alone, so a service starting beside the check is not refused.

#include <iosfwd>
#include <string>
#include <vector>

namespace zv {

class IClock;
class IHttpTransport;

// The exit code of a check that found a failure (the convention of configuration
// validators); 0 when none failed, kExitStopped (2) when the check could not run at all.
inline constexpr int kExitCheckFailed = 78;

enum class CheckStatus { Ok, Warn, Fail };

struct CheckLine {
  CheckStatus status = CheckStatus::Ok;
  std::string check;   // what was checked
  std::string value;   // what was found
  std::string advice;  // WARN and FAIL: what to do
};

struct InstallationCheckEnvironment {
  std::string exe_dir;  // with a trailing separator
  std::string exe_path;
  const IClock* clock = nullptr;
  IHttpTransport* transport = nullptr;
};

std::vector<CheckLine> CheckInstallation(const InstallationCheckEnvironment& env);

// Runs the checks and writes one line each (or, with `json`, one JSON object). Returns 0,
// kExitCheckFailed, or kExitStopped with the reason on standard error.
int RunInstallationCheck(const InstallationCheckEnvironment& env, bool json, std::ostream& out);

const char* CheckStatusName(CheckStatus status);

}  // namespace zv
