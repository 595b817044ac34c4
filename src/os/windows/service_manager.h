#pragma once
// The service control manager's record of the service, for the host (registration, and the
// repair at the service's start) and for the reports (os/service_record.h).

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "os/service_record.h"

namespace zv {

extern const wchar_t kServiceName[];

// A handle of the service control manager or of a service, closed when it goes.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ScHandle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// The recovery actions held for the service; none when the service manager does not tell
// them (*error then says why).
std::optional<ServiceRecovery> QueryServiceRecovery(SC_HANDLE service, std::string* error);
bool SetServiceRecovery(SC_HANDLE service, const ServiceRecovery& recovery, std::string* error);

// The binary path `held` with the program `exe` quoted, when it names it unquoted (alone or
// followed by arguments); empty when it is quoted already or names another program.
std::wstring QuotedBinaryPath(std::wstring_view held, std::wstring_view exe);

// Run by the service at its start: a registration that another installer made is brought to
// what -INSTALL registers (the program's path quoted, the recovery actions when it has none).
// Returns what could not be done, empty when everything is in place.
std::string RepairOwnServiceRecord();

}  // namespace zv
