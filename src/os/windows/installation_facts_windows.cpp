/*
 * Reads how the SrvZentrovia service is registered with the Windows service control manager: its
 * command and program, start type and failure actions, and separately its current state and
 * process. Each handle is held in an ScHandle, so CloseServiceHandle runs on every return path.
 * Helpers compare program paths regardless of case and slash direction, list the keys of an ini
 * section, and give the file of the module that contains an address.
 */
#include "os/installation_facts.h"

#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "base/text.h"
#include "os/windows/win_text.h"

namespace zv {

namespace {

const wchar_t kService[] = L"SrvZentrovia";

struct ScHandleClose {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScHandleClose>;

// The program of a registered command: the quoted path, or the text up to ".exe".
std::string ProgramOf(const std::string& command) {
  // Example: "\"C:\\Zv\\Srv.exe\" -x" gives C:\Zv\Srv.exe, and an unclosed quote takes everything
  // after it. An unquoted command is cut after its first ".exe", found in an upper-case copy;
  // without one, the whole trimmed command is returned.
  std::string_view c = TrimBlanks(command);
  if (!c.empty() && c.front() == '"') {
    const size_t close = c.find('"', 1);
    return std::string(
        c.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  const std::string upper = AsciiUpper(std::string(c));
  const size_t exe = upper.find(".EXE");
  return std::string(exe == std::string::npos ? c : c.substr(0, exe + 4));
}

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

// The first query, with no buffer, only reports the size needed, and a size of zero means the
// query failed. known becomes true once the actions are read. Example: three restarts of 60000 ms
// with a reset of 86400 give "restart after 60 s, 3 times, counted afresh after 86400 s".
std::string Recovery(SC_HANDLE service, bool& restarts, bool& known) {
  restarts = false;
  known = false;
  DWORD needed = 0;
  QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
  if (needed == 0) return "the failure actions cannot be read: " + SystemErrorText(GetLastError());
  std::vector<BYTE> buf(needed);
  if (!QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), needed, &needed))
    return "the failure actions cannot be read: " + SystemErrorText(GetLastError());
  known = true;
  const auto* fa = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buf.data());
  if (fa->cActions == 0 || !fa->lpsaActions) return "no failure actions";
  int restart_count = 0;
  DWORD delay = 0;
  for (DWORD i = 0; i < fa->cActions; ++i) {
    if (fa->lpsaActions[i].Type == SC_ACTION_RESTART) {
      ++restart_count;
      // Only the first restart's delay is reported, converted from milliseconds.
      if (restart_count == 1) delay = fa->lpsaActions[i].Delay;
    }
  }
  restarts = restart_count > 0;
  if (!restarts) return "failure actions that never restart it";
  return "restart after " + std::to_string(delay / 1000) + " s, " + std::to_string(restart_count) +
         " times, counted afresh after " + std::to_string(fa->dwResetPeriod) + " s";
}

}  // namespace

ServiceRegistrationFacts QueryServiceRegistration() {
  ServiceRegistrationFacts f;
  f.where = "the service control manager";
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) {
    f.error = SystemErrorText(GetLastError());
    return f;
  }
  ScHandle service(OpenServiceW(scm.get(), kService, SERVICE_QUERY_CONFIG));
  if (!service) {
    const DWORD err = GetLastError();
    // A missing service is no error: registered stays false and error stays empty.
    if (err != ERROR_SERVICE_DOES_NOT_EXIST) f.error = SystemErrorText(err);
    return f;
  }
  f.registered = true;
  DWORD needed = 0;
  QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  // When the size query reports nothing, the buffer falls back to the bare struct size, so the
  // second call still runs and reports its error.
  std::vector<BYTE> buf(needed ? needed : sizeof(QUERY_SERVICE_CONFIGW));
  if (!QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                           static_cast<DWORD>(buf.size()), &needed)) {
    f.error = SystemErrorText(GetLastError());
    return f;
  }
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buf.data());
  f.command = config->lpBinaryPathName ? WideToUtf8(config->lpBinaryPathName) : "";
  f.program = ProgramOf(f.command);
  f.start_type = StartTypeName(config->dwStartType);
  f.starts_with_system = config->dwStartType == SERVICE_AUTO_START;
  f.recovery = Recovery(service.get(), f.restarts, f.recovery_known);
  return f;
}

ServiceRunFacts QueryServiceRun(const std::string&) {
  ServiceRunFacts f;
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  // If OpenSCManagerW failed, the service handle is null, and GetLastError below still holds that
  // failure.
  ScHandle service(scm ? OpenServiceW(scm.get(), kService, SERVICE_QUERY_STATUS) : nullptr);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!service || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                        reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
    const DWORD err = GetLastError();
    // Only a missing service counts as a known state; any other error leaves the state unknown.
    f.known = err == ERROR_SERVICE_DOES_NOT_EXIST;
    f.detail = f.known ? "not registered" : SystemErrorText(err);
    return f;
  }
  switch (status.dwCurrentState) {
    case SERVICE_RUNNING:
      f.running = true;
      f.detail = "running, process " + std::to_string(status.dwProcessId);
      break;
    case SERVICE_STOPPED:
      f.detail = "stopped";
      break;
    case SERVICE_PAUSED:
      // Paused only in what it reports: its cycles go on.
      f.running = true;
      f.detail = "paused, process " + std::to_string(status.dwProcessId);
      break;
    default:
      f.detail = "starting or stopping (state " + std::to_string(status.dwCurrentState) + ")";
  }
  return f;
}

bool SameProgramPath(const std::string& a, const std::string& b) {
  auto norm = [](std::string s) {
    for (char& c : s)
      if (c == '/') c = '\\';
    return AsciiUpper(s);
  };
  return norm(a) == norm(b);
}

std::vector<std::string> ReadIniSectionKeys(const std::string& path, const std::string& section) {
  const std::wstring wpath = Utf8ToWide(path);
  const std::wstring wsection = Utf8ToWide(section);
  std::wstring buf(1024, L'\0');
  for (;;) {
    // With no key name the reader gives every key of the section, each ended by a null.
    const DWORD n = GetPrivateProfileStringW(wsection.c_str(), nullptr, L"", buf.data(),
                                             static_cast<DWORD>(buf.size()), wpath.c_str());
    // When the key list does not fit, GetPrivateProfileStringW returns the buffer size minus 2. So
    // n + 2 below the size means the list is whole; otherwise the buffer grows fourfold, 1024 to
    // 4096.
    if (n + 2 < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.assign(buf.size() * 4, L'\0');
  }
  std::vector<std::string> keys;
  size_t start = 0;
  // The list is split at each null, and the empty pieces at the end are skipped.
  while (start < buf.size()) {
    const size_t end = buf.find(L'\0', start);
    const std::wstring key = buf.substr(start, end == std::wstring::npos ? buf.npos : end - start);
    if (!key.empty()) keys.push_back(WideToUtf8(key));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return keys;
}

std::string SharedLibraryPathOf(const void* address) {
  HMODULE module = nullptr;
  // FROM_ADDRESS finds the module that contains the address, and UNCHANGED_REFCOUNT means no
  // FreeLibrary is owed afterwards.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module))
    return "";
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    // A truncated name returns the full buffer size, so only n below the size means the path is
    // whole; otherwise the buffer doubles, 260 to 520.
    if (n < path.size()) {
      path.resize(n);
      return WideToUtf8(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace zv
