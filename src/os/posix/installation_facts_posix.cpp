/*
 * Answers the installation check's questions on Linux by reading, never writing. It reads the
 * systemd unit's text, looks up the lock file's device and inode in /proc/locks, compares
 * canonical paths, reads ini keys through the shared ini reader, and asks dladdr which file holds
 * an address. Each function builds and returns its facts by value, keeping no state between calls.
 */
#include "os/installation_facts.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/text.h"
#include "os/ini_file.h"
#include "os/system.h"

namespace zv {

namespace {

// systemd's quoting of one word: double or single quotes, backslash escapes inside.
std::string FirstWord(std::string_view command) {
  // Example: `-"/opt/a b/srv" -x` loses the '-', then the quoted word gives /opt/a b/srv. A
  // backslash takes the next character literally, and an unclosed quote runs to the end of the
  // line. Unquoted, `/usr/bin/srv -x` gives /usr/bin/srv.
  command = TrimBlanks(command);
  // Prefixes that change how systemd runs the program, not which program it is.
  while (!command.empty() && std::string_view("-@:+!").find(command.front()) != std::string::npos)
    command.remove_prefix(1);
  std::string word;
  if (!command.empty() && (command.front() == '"' || command.front() == '\'')) {
    const char quote = command.front();
    for (size_t i = 1; i < command.size() && command[i] != quote; ++i) {
      if (command[i] == '\\' && i + 1 < command.size()) ++i;
      word += command[i];
    }
    return word;
  }
  return std::string(command.substr(0, command.find_first_of(" \t")));
}

}  // namespace

ServiceRegistrationFacts QueryServiceRegistration() {
  ServiceRegistrationFacts f;
  // The unit -INSTALL writes takes precedence over the packaged one, as in systemd.
  for (const std::string& dir : {ServiceUnitDirectory(), std::string("/lib/systemd/system")}) {
    const std::string path =
        dir + (dir.empty() || dir.back() != '/' ? "/" : "") + "srvzentrovia.service";
    std::ifstream unit(path, std::ios::binary);
    // Only the first unit file that opens is read and returned; the other directory is not looked
    // at.
    if (!unit) continue;
    f.registered = true;
    f.where = path;
    std::string restart;
    std::string line;
    while (std::getline(unit, line)) {
      std::string_view l = TrimBlanks(line);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      const size_t eq = l.find('=');
      // Keys are matched in any section of the unit, not only [Service].
      if (eq == std::string_view::npos) continue;
      const std::string_view key = TrimBlanks(l.substr(0, eq));
      const std::string_view value = TrimBlanks(l.substr(eq + 1));
      // The first non-empty ExecStart is kept, while a later Restart= line replaces an earlier
      // one.
      if (key == "ExecStart" && f.command.empty() && !value.empty()) f.command = value;
      if (key == "Restart") restart = value;
    }
    f.program = FirstWord(f.command);
    // Values such as "no" or "on-success" leave restarts false.
    f.restarts = restart == "always" || restart == "on-failure" || restart == "on-abnormal" ||
                 restart == "on-abort" || restart == "on-watchdog";
    f.recovery =
        restart.empty() ? "no Restart= (systemd does not start it again)" : "Restart=" + restart;
    return f;
  }
  return f;
}

ServiceRunFacts QueryServiceRun(const std::string& exe_dir) {
  ServiceRunFacts f;
  struct stat st {};
  // No lock file means no process has run here: running stays false and known stays true.
  if (stat((exe_dir + "SrvZentrovia.lock").c_str(), &st) != 0) {
    f.detail = "no process has worked on this installation";
    return f;
  }
  std::ifstream locks("/proc/locks");
  if (!locks) {
    f.known = false;
    f.detail = "/proc/locks cannot be read";
    return f;
  }
  char wanted[64];
  // /proc/locks writes the device as hex major:minor and the inode in decimal, so major 8, minor
  // 1, inode 5678 gives "08:01:5678".
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter has "->" after the number.
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // Dropping "->" puts the type, pid and device fields of a waiter's line where a holder's line
    // has them.
    if (w.size() > 1 && w[1] == "->") w.erase(w.begin() + 1);
    if (w.size() < 6 || w[1] != "FLOCK" || w[5] != wanted) continue;
    f.running = true;
    f.detail = "process " + w[4];
    return f;
  }
  f.detail = "no process holds the installation's lock";
  return f;
}

bool SameProgramPath(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(a, ea);
  const auto cb = std::filesystem::weakly_canonical(b, eb);
  // When either path cannot be resolved, only identical strings count as the same program.
  if (ea || eb) return a == b;
  return ca == cb;
}

std::vector<std::string> ReadIniSectionKeys(const std::string& path, const std::string& section) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  // The section name is converted with Utf8ToAnsi before matching the file's bytes, and each key
  // found is converted back with AnsiToUtf8.
  std::vector<std::string> keys = IniSectionKeys(content, Utf8ToAnsi(section));
  for (std::string& k : keys) k = AnsiToUtf8(k);
  return keys;
}

std::string SharedLibraryPathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname) return "";
  return info.dli_fname;
}

}  // namespace zv
