#pragma once
// What the installation check (-CHECK) asks the system, each question read-only: no lock is
// taken, no file written, no service changed.

#include <string>
#include <vector>

namespace zv {

// The service's registration with the system's service manager.
struct ServiceRegistrationFacts {
  bool registered = false;
  // Where it was found: the unit file, or the service control manager.
  std::string where;
  // The program the service manager starts (without quotes and arguments), and the whole
  // command as registered.
  std::string program;
  std::string command;
  // Windows: the start type ("automatic", "manual" ...); Linux: empty (the unit's own
  // [Install] section says it, and systemctl keeps whether it is enabled).
  std::string start_type;
  bool starts_with_system = true;
  // What the service manager does when the process ends on its own, and whether it starts it
  // again.
  std::string recovery;
  bool restarts = false;
  bool recovery_known = true;  // false: the service manager would not say
  // The system could not be asked (Windows: the service control manager refused).
  std::string error;
};
ServiceRegistrationFacts QueryServiceRegistration();

// Whether the service runs now. Linux: a process holds the installation's lock (seen in
// /proc/locks, never by trying the lock); Windows: the service control manager's state.
struct ServiceRunFacts {
  bool known = true;
  bool running = false;
  std::string detail;  // "process 1234", "stopped" ...
};
ServiceRunFacts QueryServiceRun(const std::string& exe_dir);

// Whether two paths name the same program (letter case ignored on Windows).
bool SameProgramPath(const std::string& a, const std::string& b);

// The keys of an ini section, in their order, as the system's ini reader sees them (empty
// when the file or section is missing).
std::vector<std::string> ReadIniSectionKeys(const std::string& path, const std::string& section);

// The file of the loaded shared library that holds this address (a function of it); empty
// when the system cannot say.
std::string SharedLibraryPathOf(const void* address);

}  // namespace zv
