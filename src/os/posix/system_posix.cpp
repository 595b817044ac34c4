// Linux side of the operating-system layer.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "os/ini_file.h"
#include "os/local_time.h"
#include "os/system.h"

namespace zv {

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  // readlink adds no terminator, so the string is built from the returned length; on failure the
  // path is empty.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ExecutableDirectory() {
  std::string path = ExecutablePath();
  auto slash = path.rfind('/');
  // Example: "/opt/zv/SrvZentrovia" gives "/opt/zv/"; the empty path of a failed readlink gives
  // "./".
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::vector<ProbeHost> DefaultProbeHosts() {
  return {{"google.com"}, {"www.cloudflare.com"}, {"www.microsoft.com"}, {"example.com"}};
}

std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& def) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return def;
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  // The file is written in the ANSI code page, as on the store's Windows machine.
  std::string value;
  return FindIniValue(content, section, key, value) ? AnsiToUtf8(value) : def;
}

// Linux has no regional separators for the log; the Brazilian defaults stand for them.
char SystemDateSeparator() {
  return '/';
}
char SystemTimeSeparator() {
  return ':';
}

void OpenDatabasePortInFirewall() {
  // Best effort, and only where a firewall front end is installed.
  if (std::system("command -v ufw >/dev/null 2>&1") == 0) {
    [[maybe_unused]] int rc = std::system("ufw allow 3050/tcp >/dev/null 2>&1");
  } else if (std::system("command -v firewall-cmd >/dev/null 2>&1") == 0) {
    // A --permanent rule changes only the stored configuration, so the reload applies it; the &&
    // skips the reload when the add fails.
    [[maybe_unused]] int rc = std::system(
        "firewall-cmd --add-port=3050/tcp --permanent >/dev/null 2>&1 && "
        "firewall-cmd --reload >/dev/null 2>&1");
  }
}

// Linux firewalls authorise ports, not programs: nothing to write.
void DesbloqueiaAppFirewall(const std::string&) {}

InstanceLock::InstanceLock(const std::string& directory) : directory_(directory) {}

InstanceLock::~InstanceLock() {
  // handle_ holds a descriptor only after a successful Acquire, and closing it releases the flock.
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

InstanceLock::Result InstanceLock::Acquire(std::string* error) {
  // A second Acquire on an instance that already holds the lock succeeds without opening the file
  // again.
  if (handle_ >= 0) return Result::Acquired;
  std::string path = directory_ + "SrvZentrovia.lock";
  // The file is created when missing but never truncated or deleted. Only the flock marks
  // ownership, so a file left behind by an ended process does not block. O_CLOEXEC keeps exec'd
  // children from inheriting the descriptor.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return Result::CannotCreate;
  }
  // With LOCK_NB, a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting. The
  // descriptor is closed on every failure, so nothing stays held.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close, which may change it.
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return Result::HeldByAnother;
    if (error) *error = path + ": " + std::strerror(err);
    return Result::CannotCreate;
  }
  handle_ = fd;
  return Result::Acquired;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  return Utf8ToWindows1252(utf8);
}
std::string AnsiToUtf8(std::string_view ansi) {
  return Windows1252ToUtf8(ansi);
}

std::tm LocalCalendarTime(std::time_t secs) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

int AppendToFile(const std::string& path, std::string_view bytes) {
  // Straight system calls: the log is written a line at a time, opened and closed for each.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = 0;
  // A short write resumes with the rest, an interrupted one is retried, and a write of zero bytes
  // counts as EIO.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // A close error is reported only when nothing failed earlier, and an interrupted close is not
  // reported.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

namespace {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

int ReplaceFileWhole(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp";
  // O_TRUNC overwrites a .tmp left behind by an earlier failed attempt.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = WriteAll(fd, bytes);
  // fsync comes before the rename, so the name never points at data that has not reached the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  // The rename is the only step that touches `path`, so on any failure the old file is untouched
  // and only the temporary is removed.
  if (err != 0) {
    ::unlink(temporary.c_str());
    return err;
  }
  // The rename itself reaches the disk with the directory; a failure here leaves a file that
  // is whole either way.
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  if (dir.empty()) dir = ".";
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return 0;
}

int ReadWholeFile(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // *out is cleared only after the open succeeds, so a missing file leaves it as it was.
  out->clear();
  char buf[8192];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop and leaves the bytes read so far in *out; a zero read is the end
    // of the file.
    if (n < 0) err = errno;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return err;
}

bool FileMissing(int error) {
  return error == ENOENT;
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st {};
  // A directory or any other file that is not a regular file also gives -1.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int RenameFileReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int DeleteFileAt(const std::string& path) {
  // A file that was already gone counts as deleted.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

std::string FileErrorText(int error) {
  return std::strerror(error);
}

bool StdoutIsTerminal() {
  return isatty(1) != 0;
}

void CatchStopSignals(std::atomic<bool>* flag, const char* notice, int second_exit_code) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // The mask is set in the calling thread before the watcher is created. The watcher and every
  // later thread inherit it, so the two signals stay pending until sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, flag, notice, second_exit_code] {
    for (int taken = 0;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      // _Exit ends the process without running destructors or atexit handlers.
      if (++taken > 1) std::_Exit(second_exit_code);
      flag->store(true);
      std::cerr << notice << std::endl;
    }
  }).detach();
}

std::string ServiceUnitDirectory() {
  const char* dir = std::getenv("SRVZENTROVIA_UNIT_DIR");
  // A variable set to an empty string is treated as unset.
  return dir && *dir ? dir : "/etc/systemd/system";
}

void ReportOutsideLog(const std::string& text) {
  std::cerr << text << std::endl;
}

void* LoadSharedLibrary(const std::string& file_name, std::string* error) {
  // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here rather than at
  // its first call. RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* h = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && error) {
    const char* e = dlerror();
    *error = e ? e : ("cannot load " + file_name);
  }
  return h;
}

void* SharedLibrarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

const char* FirebirdClientLibraryName() {
  return "libfbclient.so.2";
}

std::vector<LibraryPlace> FirebirdClientLibraryPlaces() {
  return {{FirebirdClientLibraryName(), "the system's library folders"}};
}

const char* FirebirdClientInstallHint() {
  return "install the Firebird client library (Debian: apt install libfbclient2)";
}

void BlockSignalsInThisThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

bool UseUtf8CharacterLocale() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // The current LC_CTYPE counts when its name contains "UTF-8" or "utf8". Otherwise the three
  // names are tried in order, and the first one setlocale accepts stays in effect.
  if (current && (std::strstr(current, "UTF-8") || std::strstr(current, "utf8"))) return true;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
    if (std::setlocale(LC_CTYPE, name)) return true;
  return false;
}

}  // namespace zv
