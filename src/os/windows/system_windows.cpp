// Windows side of the operating-system layer.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "os/local_time.h"
#include "os/system.h"
#include "os/windows/firewall_windows.h"
#include "os/windows/win_text.h"

namespace zv {

// GetModuleFileNameW returns the buffer size when it truncates. The buffer therefore doubles, 260
// to 520 and so on, until the returned length is shorter than the buffer. A failure returns "".
std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      return WideToUtf8(buf);
    }
    buf.resize(buf.size() * 2);  // truncated: long path
  }
}

// Keeps the trailing separator, so "C:\A\x.exe" gives "C:\A\". A path with no separator gives
// ".\".
std::string ExecutableDirectory() {
  std::string path = ExecutablePath();
  auto sep = path.find_last_of("\\/");
  return sep == std::string::npos ? ".\\" : path.substr(0, sep + 1);
}

std::vector<ProbeHost> DefaultProbeHosts() {
  return {{"google.com"}, {"www.cloudflare.com"}, {"www.microsoft.com"}, {"example.com"}};
}

// Returns def when the key is absent. The value is read into a buffer that grows until it fits.
std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& def) {
  const std::wstring wpath = Utf8ToWide(path);
  const std::wstring wsection = Utf8ToWide(section);
  const std::wstring wkey = Utf8ToWide(key);
  const std::wstring wdef = Utf8ToWide(def);
  std::wstring buf(256, L'\0');
  for (;;) {
    DWORD n = GetPrivateProfileStringW(wsection.c_str(), wkey.c_str(), wdef.c_str(), buf.data(),
                                       static_cast<DWORD>(buf.size()), wpath.c_str());
    // n == size - 1 means the value was cut to fit.
    if (n + 1 < buf.size()) {
      buf.resize(n);
      return WideToUtf8(buf);
    }
    // Growth is fourfold: 256, then 1024, then 4096 characters.
    buf.resize(buf.size() * 4);
  }
}

namespace {
// The log writes each separator as one byte; a separator outside ASCII (or none) falls back
// to the pattern's own.
char LocaleSeparator(LCTYPE type, char fallback) {
  // Only the first character of the locale's separator is kept. A separator longer than 8
  // characters, or a failed query, gives the fallback.
  wchar_t buf[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buf, 8) <= 0) return fallback;
  return buf[0] > 0 && buf[0] < 0x80 ? static_cast<char>(buf[0]) : fallback;
}
}  // namespace

char SystemDateSeparator() {
  return LocaleSeparator(LOCALE_SDATE, '/');
}
char SystemTimeSeparator() {
  return LocaleSeparator(LOCALE_STIME, ':');
}

// WinExec takes a string in the ANSI code page, hence Utf8ToAcp.
void OpenDatabasePortInFirewall() {
  const std::string command =
      Utf8ToAcp("netsh firewall add portopening protocol = TCP port = 3050");
  // Not waited for: netsh's own result is of no interest to the service.
  UINT rc = WinExec(command.c_str(), SW_SHOWNORMAL);
  // WinExec returns a value above 31 once it started the command; 31 or less is its error.
  if (rc <= 31) {
    throw EOSError("WinExec failed (" + std::to_string(rc) + "): " + SystemErrorText(rc));
  }
}

// Built once, on the first call, and written under HKEY_LOCAL_MACHINE by DesbloqueiaAppFirewall.
const std::vector<std::string>& AuthorizedApplicationKeys() {
  static const std::vector<std::string> keys = {
      "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
      "StandardProfile\\AuthorizedApplications\\List",
      "SYSTEM\\ControlSet001\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
      "StandardProfile\\AuthorizedApplications\\List",
      "SYSTEM\\ControlSet002\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
      "StandardProfile\\AuthorizedApplications\\List"};
  return keys;
}

// In each key, writes a value named by the program's path whose data is that same path. The first
// failure throws, and keys already written stay written.
void AuthorizeApplicationInKeys(HKEY root, const std::vector<std::string>& keys,
                                const std::string& Executavel) {
  const std::wstring value = Utf8ToWide(Executavel);
  // The size counts the terminating null: an 8-character path takes 18 bytes.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  for (const std::string& key : keys) {
    HKEY handle = nullptr;
    LONG rc = RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS, &handle);
    if (rc != ERROR_SUCCESS) {
      throw EOSError("Cannot open registry key \\" + key + ": " +
                     SystemErrorText(static_cast<DWORD>(rc)));
    }
    rc = RegSetValueExW(handle, value.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    // The key is closed before the write's result is checked, so a throw leaves no handle open.
    RegCloseKey(handle);
    if (rc != ERROR_SUCCESS) {
      throw EOSError("Cannot write registry value " + Executavel + " in \\" + key + ": " +
                     SystemErrorText(static_cast<DWORD>(rc)));
    }
  }
}

void DesbloqueiaAppFirewall(const std::string& Executavel) {
  AuthorizeApplicationInKeys(HKEY_LOCAL_MACHINE, AuthorizedApplicationKeys(), Executavel);
}

// handle_ is -1 while the lock is not held; the destructor closes only a held handle.
InstanceLock::InstanceLock(const std::string& directory) : directory_(directory) {}

InstanceLock::~InstanceLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Calling Acquire again while the lock is held succeeds at once. directory_ is joined to the file
// name directly, so it needs its trailing separator.
InstanceLock::Result InstanceLock::Acquire(std::string* error) {
  if (handle_ != -1) return Result::Acquired;
  // Opened without sharing: a second process (in any session) cannot open it while this one
  // lives, and the system closes it when the process ends however it ends.
  const std::string path = directory_ + "SrvZentrovia.lock";
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A sharing violation means another live process holds the file. Any other error is reported
    // with the path.
    if (code == ERROR_SHARING_VIOLATION) return Result::HeldByAnother;
    if (error) *error = path + ": " + SystemErrorText(code);
    return Result::CannotCreate;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return Result::Acquired;
}

// Windows has a real ANSI code page: the system's own conversion, so the log and the store
// database match what the point-of-sale system writes on the same machine. No best-fit
// mapping: a character the code page lacks becomes its replacement character instead of
// some look-alike.
std::string Utf8ToAnsi(std::string_view utf8) {
  // WideCharToMultiByte is called twice: first for the size, then to convert. Empty input returns
  // early, since a zero length would make the size call fail.
  const std::wstring wide = Utf8ToWide(utf8);
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

// Same two-step sizing as Utf8ToAnsi, in the other direction.
std::string AnsiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return std::string();
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return WideToUtf8(wide);
}

std::tm LocalCalendarTime(std::time_t secs) {
  std::tm tm{};
  // localtime_s fills the caller's tm rather than a shared buffer. If it fails, the zeroed tm is
  // returned.
  localtime_s(&tm, &secs);
  return tm;
}

// Returns 0 on success, otherwise errno, or EIO when errno is 0. A failed close is reported only
// if the write itself succeeded.
int AppendToFile(const std::string& path, std::string_view bytes) {
  // The narrow fopen would read the UTF-8 path in the ANSI code page, and an installation in
  // a folder with an accent in its name would have no log.
  std::FILE* f = _wfopen(Utf8ToWide(path).c_str(), L"ab");
  if (!f) return errno ? errno : EIO;
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  int err = written == bytes.size() ? 0 : (errno ? errno : EIO);
  if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
  return err;
}

// The bytes go to path + ".tmp" and then replace the target in a single move, so the target holds
// either the old or the new content whole. On any failure the temporary file is deleted and a
// Win32 error code is returned. Empty input still replaces the target with an empty file.
int ReplaceFileWhole(const std::string& path, std::string_view bytes) {
  const std::wstring target = Utf8ToWide(path);
  const std::wstring temporary = Utf8ToWide(path + ".tmp");
  HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  DWORD err = 0;
  while (!bytes.empty() && err == 0) {
    // WriteFile takes a DWORD count, so writes are at most 1 MiB: 2.5 MiB takes three writes.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
      err = GetLastError();
    } else if (written == 0) {
      // A write that makes no progress ends the loop instead of spinning.
      err = ERROR_WRITE_FAULT;
    } else {
      bytes.remove_prefix(written);
    }
  }
  // Flushed before the move, so the data is on disk before the target's name points to it.
  if (err == 0 && !FlushFileBuffers(h)) err = GetLastError();
  if (!CloseHandle(h) && err == 0) err = GetLastError();
  if (err == 0 && !MoveFileExW(temporary.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = GetLastError();
  }
  if (err != 0) {
    DeleteFileW(temporary.c_str());
    return static_cast<int>(err);
  }
  return 0;
}

// Wide sharing lets the file be read while another process writes, renames or deletes it. On an
// open failure *out is left untouched. Reading stops when ReadFile returns 0 bytes, which is the
// end of file, and the Win32 code is returned.
int ReadWholeFile(const std::string& path, std::string* out) {
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  out->clear();
  char buf[8192];
  DWORD err = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      err = GetLastError();
      break;
    }
    if (n == 0) break;
    out->append(buf, n);
  }
  CloseHandle(h);
  return static_cast<int>(err);
}

bool FileMissing(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Returns -1 for a missing path or a directory. The two 32-bit halves are joined: high 1 with low
// 5 gives 4294967301.
int64_t FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return -1;
  }
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

int RenameFileReplacing(const std::string& from, const std::string& to) {
  // Fails with ERROR_SHARING_VIOLATION while another program holds either file open without
  // FILE_SHARE_DELETE.
  if (MoveFileExW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return 0;
  // Returns the Win32 error code; 0 means the move succeeded.
  return static_cast<int>(GetLastError());
}

// A file already missing counts as deleted.
int DeleteFileAt(const std::string& path) {
  if (DeleteFileW(Utf8ToWide(path).c_str())) return 0;
  const DWORD code = GetLastError();
  return FileMissing(static_cast<int>(code)) ? 0 : static_cast<int>(code);
}

std::string FileErrorText(int error) {
  return SystemErrorText(static_cast<DWORD>(error));
}

bool StdoutIsTerminal() {
  return _isatty(1) != 0;
}

namespace {
// Set by CatchStopSignals before StopControl is installed, and read by StopControl.
std::atomic<bool>* g_stop_flag = nullptr;
const char* g_stop_notice = "";
int g_second_exit_code = 1;
std::atomic<int> g_stops_taken{0};

// fetch_add returns the earlier count. The first stop sets the flag, prints the notice and keeps
// the process alive. A second stop ends the process at once with g_second_exit_code. Other console
// events return FALSE and pass on to the next handler.
BOOL WINAPI StopControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (g_stops_taken.fetch_add(1) > 0) ExitProcess(static_cast<UINT>(g_second_exit_code));
      g_stop_flag->store(true);
      std::cerr << g_stop_notice << std::endl;
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace

// The flag must outlive the process's console handling, since StopControl keeps only its pointer.
void CatchStopSignals(std::atomic<bool>* flag, const char* notice, int second_exit_code) {
  g_stop_flag = flag;
  g_stop_notice = notice;
  g_second_exit_code = second_exit_code;
  SetConsoleCtrlHandler(StopControl, TRUE);
}

std::string ServiceUnitDirectory() {
  return "";
}

// The event source is registered and released on each call. The text also goes to stderr, even
// when the event log cannot be reached.
void ReportOutsideLog(const std::string& text) {
  static wchar_t source_name[] = L"SrvZentrovia";
  if (HANDLE source = RegisterEventSourceW(nullptr, source_name)) {
    const std::wstring wide = Utf8ToWide(text);
    const wchar_t* strings[] = {wide.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
  std::cerr << text << std::endl;
}

// Returns null on failure and, when error is given, a message with a plainer reason for the two
// common codes.
void* LoadSharedLibrary(const std::string& file_name, std::string* error) {
  // A full path is loaded with the folder's own dependencies first, as the library would be
  // beside its program.
  const bool full_path = file_name.find_first_of("\\/") != std::string::npos;
  HMODULE h = LoadLibraryExW(Utf8ToWide(file_name).c_str(), nullptr,
                             full_path ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (!h && error) {
    const DWORD code = GetLastError();
    std::string why = SystemErrorText(code);
    if (code == ERROR_BAD_EXE_FORMAT)
      why = "not a 64-bit Windows library; a 32-bit client cannot serve this 64-bit program";
    else if (code == ERROR_MOD_NOT_FOUND && full_path)
      why = "not there, or a library it needs is missing";
    else if (code == ERROR_MOD_NOT_FOUND)
      why = "not found";
    *error = "cannot load " + file_name + " (error " + std::to_string(code) + ": " + why + ")";
  }
  return reinterpret_cast<void*>(h);
}

void* SharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* FirebirdClientLibraryName() {
  return "fbclient.dll";
}

namespace {

// The root folder of the Firebird server installed on this PC, with a trailing separator, as
// its installer registers it; empty when there is none.
std::string FirebirdServerFolder() {
  // KEY_WOW64_64KEY reads the 64-bit view of the registry whatever the process's own bitness.
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Firebird Project\\Firebird Server\\Instances",
                    0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return "";
  wchar_t buf[MAX_PATH] = {};
  // One wide character is held back so the buffer stays null-terminated even when the stored value
  // has no terminator: 520 bytes of buffer, 518 offered.
  DWORD size = sizeof buf - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS rc = RegQueryValueExW(key, L"DefaultInstance", nullptr, &type,
                                      reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return "";
  std::string folder = WideToUtf8(buf);
  // A separator is added, so the client's file name can be appended directly.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

}  // namespace

// Listed in this order: beside the program, in the server's folder if one is registered, then the
// bare name for the system's own search.
std::vector<LibraryPlace> FirebirdClientLibraryPlaces() {
  std::vector<LibraryPlace> places;
  const std::string exe_dir = ExecutableDirectory();
  places.push_back({exe_dir + FirebirdClientLibraryName(), "beside the program (" + exe_dir + ")"});
  const std::string server = FirebirdServerFolder();
  if (!server.empty())
    places.push_back(
        {server + FirebirdClientLibraryName(), "in the Firebird server's folder (" + server + ")"});
  places.push_back({FirebirdClientLibraryName(), "in the system folders and PATH"});
  return places;
}

const char* FirebirdClientInstallHint() {
  return "install the 64-bit Firebird client of the store server's version (the Firebird "
         "installer's client, or copy its 64-bit fbclient.dll beside SrvZentrovia.exe)";
}

void BlockSignalsInThisThread() {}

bool UseUtf8CharacterLocale() {
  // The client takes the path as UTF-8 through isc_dpb_utf8_filename.
  return true;
}

}  // namespace zv
