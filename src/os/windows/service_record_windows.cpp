// The service control manager's record of SrvZentrovia: read for the reports, and repaired
// by the service at its start when another installer registered it.

#include <cwctype>
#include <vector>

#include "os/system.h"
#include "os/windows/service_manager.h"
#include "os/windows/win_text.h"

namespace zv {

// The name the service control manager knows the service by; this file's queries and repair open
// the service through it.
const wchar_t kServiceName[] = L"SrvZentrovia";

namespace {

// Compares the texts only, case-insensitively, character by character, with no path normalisation.
// For example "C:\App\Srv.EXE" matches "c:\app\srv.exe", but "C:/App/Srv.exe" does not, because
// '/' and '\' differ.
bool SamePathText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// The program of a binary path: the quoted part, else up to the first ".exe".
std::wstring_view ProgramOf(std::wstring_view binary) {
  // A quoted path yields the text between the quotes: "\"C:\A B\x.exe\" -run" gives C:\A B\x.exe.
  // With no closing quote, everything after the opening quote is returned.
  if (!binary.empty() && binary[0] == L'"') {
    const size_t end = binary.find(L'"', 1);
    return binary.substr(1, end == std::wstring_view::npos ? std::wstring_view::npos : end - 1);
  }
  // Unquoted, the first ".exe" in any case ends the program, even inside a folder name:
  // "C:\Apps\x.EXE -run" gives C:\Apps\x.EXE.
  for (size_t i = 0; i + 4 <= binary.size(); ++i) {
    if (SamePathText(binary.substr(i, 4), L".exe")) return binary.substr(0, i + 4);
  }
  return binary;
}

// QueryServiceConfig2W's answer for one level, in a buffer of the size it asks for.
bool QueryConfig2(SC_HANDLE service, DWORD level, std::vector<BYTE>& buf, std::string* error) {
  DWORD needed = 0;
  // The first buffer is the size of the bare structure. When more data follows, the call fails
  // with ERROR_INSUFFICIENT_BUFFER and needed holds the full size, which the single retry uses.
  buf.assign(sizeof(SERVICE_FAILURE_ACTIONSW), 0);
  if (QueryServiceConfig2W(service, level, buf.data(), static_cast<DWORD>(buf.size()), &needed))
    return true;
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buf.assign(needed, 0);
    if (QueryServiceConfig2W(service, level, buf.data(), needed, &needed)) return true;
  }
  *error = SystemErrorText(GetLastError());
  return false;
}

// The buffer itself is returned because the string pointers in QUERY_SERVICE_CONFIGW point into
// it. Callers must keep the buffer alive while they read the structure through it.
std::optional<std::vector<BYTE>> QueryConfig(SC_HANDLE service, std::string* error) {
  DWORD needed = 0;
  std::vector<BYTE> buf(sizeof(QUERY_SERVICE_CONFIGW));
  if (!QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                           static_cast<DWORD>(buf.size()), &needed)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      *error = SystemErrorText(GetLastError());
      return std::nullopt;
    }
    buf.assign(needed, 0);
    if (!QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), needed,
                             &needed)) {
      *error = SystemErrorText(GetLastError());
      return std::nullopt;
    }
  }
  return buf;
}

// ActionName and ActionType map the same three names in opposite directions. An unlisted type
// reports as "none", and an unknown name becomes SC_ACTION_NONE.
const char* ActionName(SC_ACTION_TYPE type) {
  switch (type) {
    case SC_ACTION_RESTART:
      return "restart";
    case SC_ACTION_REBOOT:
      return "reboot";
    case SC_ACTION_RUN_COMMAND:
      return "run a program";
    default:
      return "none";
  }
}

SC_ACTION_TYPE ActionType(const std::string& name) {
  if (name == "restart") return SC_ACTION_RESTART;
  if (name == "reboot") return SC_ACTION_REBOOT;
  if (name == "run a program") return SC_ACTION_RUN_COMMAND;
  return SC_ACTION_NONE;
}

// Names for the reports; any value not listed reports as "unknown", as StateName does below.
const char* StartTypeName(DWORD type) {
  switch (type) {
    case SERVICE_AUTO_START:
      return "automatic";
    case SERVICE_DEMAND_START:
      return "manual";
    case SERVICE_DISABLED:
      return "disabled";
    case SERVICE_BOOT_START:
      return "boot";
    case SERVICE_SYSTEM_START:
      return "system";
    default:
      return "unknown";
  }
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "stopped";
    case SERVICE_START_PENDING:
      return "starting";
    case SERVICE_STOP_PENDING:
      return "stopping";
    case SERVICE_RUNNING:
      return "running";
    case SERVICE_CONTINUE_PENDING:
      return "continuing";
    case SERVICE_PAUSE_PENDING:
      return "pausing";
    case SERVICE_PAUSED:
      return "paused";
    default:
      return "unknown";
  }
}

}  // namespace

// Converts the manager's failure actions into the report's units. A null action array ends the
// loop even when cActions is not zero.
std::optional<ServiceRecovery> QueryServiceRecovery(SC_HANDLE service, std::string* error) {
  std::vector<BYTE> buf;
  if (!QueryConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS, buf, error)) return std::nullopt;
  const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buf.data());
  ServiceRecovery r;
  // INFINITE, meaning the failure count is never reset, is held as -1.
  r.reset_period_s =
      failure->dwResetPeriod == INFINITE ? -1 : static_cast<int>(failure->dwResetPeriod);
  for (DWORD i = 0; i < failure->cActions && failure->lpsaActions; ++i) {
    const SC_ACTION& a = failure->lpsaActions[i];
    // Delays are milliseconds here and whole seconds in the record, truncated: 1500 ms becomes 1
    // s.
    r.actions.push_back({ActionName(a.Type), static_cast<int>(a.Delay / 1000)});
  }
  return r;
}

// Inverse of QueryServiceRecovery. The reboot message and command stay null, which the API reads
// as leaving them unchanged. The actions vector outlives the call that reads it through
// lpsaActions.
bool SetServiceRecovery(SC_HANDLE service, const ServiceRecovery& recovery, std::string* error) {
  std::vector<SC_ACTION> actions;
  for (const ServiceRecoveryAction& a : recovery.actions)
    actions.push_back({ActionType(a.action), static_cast<DWORD>(a.delay_s) * 1000u});
  SERVICE_FAILURE_ACTIONSW failure{};
  // A reset period of -1 converts to 0xFFFFFFFF, which is INFINITE, so the query's value
  // round-trips. A delay of 60 s is written as 60000 ms.
  failure.dwResetPeriod = static_cast<DWORD>(recovery.reset_period_s);
  failure.cActions = static_cast<DWORD>(actions.size());
  failure.lpsaActions = actions.data();
  if (ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) return true;
  *error = SystemErrorText(GetLastError());
  return false;
}

// Example: held "C:\P F\Srv.exe -x" with exe "C:\P F\Srv.exe" gives "\"C:\P F\Srv.exe\" -x",
// spelled as exe spells it. held[0] is read only once held is known to be at least as long as a
// non-empty exe.
std::wstring QuotedBinaryPath(std::wstring_view held, std::wstring_view exe) {
  if (exe.empty() || held.size() < exe.size() || held[0] == L'"') return {};
  if (!SamePathText(held.substr(0, exe.size()), exe)) return {};
  const std::wstring_view rest = held.substr(exe.size());
  // A match that goes on without a blank, as in "C:\Srv.exe2", names another program.
  if (!rest.empty() && rest[0] != L' ') return {};
  return L"\"" + std::wstring(exe) + L"\"" + std::wstring(rest);
}

// Returns a record on every path shown. A failure leaves registered false and puts the reason in
// *error.
std::optional<ServiceRecord> ReadServiceRecord(std::string* error) {
  ServiceRecord record;
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) {
    *error = SystemErrorText(GetLastError());
    return record;
  }
  ScHandle service(
      OpenServiceW(scm.get(), kServiceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
  if (!service) {
    // A service that does not exist is no error: the record just says it is not registered.
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) *error = SystemErrorText(GetLastError());
    return record;
  }
  const auto config_buf = QueryConfig(service.get(), error);
  if (!config_buf) return record;
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config_buf->data());
  record.registered = true;
  record.start_type = StartTypeName(config->dwStartType);
  // An empty start account is reported as LocalSystem.
  const std::wstring account = config->lpServiceStartName ? config->lpServiceStartName : L"";
  record.account = account.empty() ? "LocalSystem" : WideToUtf8(account);
  record.display_name = config->lpDisplayName ? WideToUtf8(config->lpDisplayName) : "";
  const std::wstring binary = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  record.binary_path = WideToUtf8(binary);
  // Tells whether the registration runs this very executable, comparing the program part of the
  // binary path case-insensitively.
  record.this_program = SamePathText(ProgramOf(binary), Utf8ToWide(ExecutablePath()));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  record.state = QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                      reinterpret_cast<BYTE*>(&status), sizeof status, &needed)
                     ? StateName(status.dwCurrentState)
                     : "unknown";
  // A recovery query failure goes to recovery_error, so the rest of the record stays valid.
  record.recovery = QueryServiceRecovery(service.get(), &record.recovery_error);
  return record;
}

// The path repair and the recovery repair are each attempted whether or not the other fails. Their
// messages are joined as "A; B".
std::string RepairOwnServiceRecord() {
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return "OpenSCManager: " + SystemErrorText(GetLastError());
  ScHandle service(
      OpenServiceW(scm.get(), kServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG));
  if (!service) return "OpenService: " + SystemErrorText(GetLastError());
  std::string problems;
  std::string error;
  if (const auto config_buf = QueryConfig(service.get(), &error)) {
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config_buf->data());
    const std::wstring quoted = QuotedBinaryPath(
        config->lpBinaryPathName ? config->lpBinaryPathName : L"", Utf8ToWide(ExecutablePath()));
    // Only the binary path is changed; SERVICE_NO_CHANGE and the null arguments leave every other
    // setting as held.
    if (!quoted.empty() &&
        !ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              SERVICE_NO_CHANGE, quoted.c_str(), nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr)) {
      problems = "the program's path cannot be quoted: " + SystemErrorText(GetLastError());
    }
  } else {
    problems = "QueryServiceConfig: " + error;
  }
  // Recovery actions someone chose are kept; only none at all, or none the service manager
  // will tell, are replaced by those of -INSTALL.
  error.clear();
  const auto recovery = QueryServiceRecovery(service.get(), &error);
  if ((!recovery || recovery->actions.empty()) &&
      !SetServiceRecovery(service.get(), InstalledServiceRecovery(), &error)) {
    problems += (problems.empty() ? "" : "; ") +
                std::string("the recovery actions cannot be set: ") + error;
  }
  return problems;
}

}  // namespace zv
