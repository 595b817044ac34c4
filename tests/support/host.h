#pragma once
// What the store tests need of the machine they run on, for the Linux build and for the
// Windows build under Wine alike: the Firebird server and its files are on this (Linux) host
// in both cases, so a server path such as /var/lib/zentrovia-test/... is also the Windows
// program's path of the same file (Wine maps it through drive Z:).

#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace zv::test {

// A path from UTF-8 text, whatever the system's narrow code page.
inline std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// Makes a folder the Firebird server (user firebird) can create files in: group firebird,
// group-writable, setgid. The Windows build under Wine gets the same from its umask (see
// cmake/windows/wine-run.in) and the setgid test directory above it.
inline void ShareFolderWithServer(const std::string& utf8_folder) {
#ifdef _WIN32
  (void)utf8_folder;
#else
  ::chmod(utf8_folder.c_str(), 02775);
  if (struct group* g = ::getgrnam("firebird")) {
    if (::chown(utf8_folder.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0) {
      // Left to the inherited group; the test fails later with the server's message.
    }
  }
#endif
}

// Whether the tests may stop and start the Firebird server (root on the host; the Windows
// programs under Wine run as the same user as the suite).
inline bool HostIsRoot() {
#ifdef _WIN32
  return true;
#else
  return ::geteuid() == 0;
#endif
}

// Runs a shell command line on the host (sh -c) and returns its exit code; from the Windows
// build, Wine starts the host's shell as a process of its own.
inline int RunHostShell(const std::string& command) {
#ifdef _WIN32
  // Wine starts the host's shell as a process of its own, but neither waits for it nor hands
  // its exit code back: the shell writes the code into a file, which is waited for.
  static int serial = 0;
  const std::string rc_file =
      "/tmp/zv-host-shell-" + std::to_string(ProcessId()) + "-" + std::to_string(++serial);
  std::string script = "PATH=/usr/sbin:/usr/bin:/sbin:/bin; (" + command + "); echo $? >" +
                       rc_file + ".tmp && mv " + rc_file + ".tmp " + rc_file;
  std::string line = "Z:\\bin\\sh -c \"";
  for (char c : script) {
    if (c == '"' || c == '\\') line += '\\';
    line += c;
  }
  line += '"';
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int waited_ms = 0; waited_ms < 300000; waited_ms += 50) {
    std::ifstream in(rc_file);
    int code = -1;
    if (in >> code) {
      in.close();
      std::filesystem::remove(rc_file);
      return code;
    }
    Sleep(50);
  }
  return -1;
#else
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
}

}  // namespace zv::test
