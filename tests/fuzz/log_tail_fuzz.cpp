// Fuzz target for what -STATUS reads back from Zentrovia.log (service/log_tail.h, the log
// section and the job retry times): any bytes in the log give a report, never an error, and
// the report's JSON is JSON. Each input is written as the log of a directory of its own and
// read back as -STATUS reads it. Built by `bash scripts/fuzz SECONDS log_tail_fuzz` (CMake
// option ZV_FUZZ).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/json_helpers.h"
#include "platform/json_writer.h"
#include "service/job_retry_status.h"
#include "service/log_tail.h"
#include "service/status_log.h"

namespace {

[[noreturn]] void Broken(const char* what, std::string_view text) {
  std::fprintf(stderr, "log reader property broken: %s\n%.*s\n", what,
               static_cast<int>(text.size() > 2000 ? 2000 : text.size()), text.data());
  std::abort();
}

const std::string& Dir() {
  static const std::string dir = [] {
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("zv-log-tail-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d.string() + "/";
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = Dir() + "Zentrovia.log";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  // Every message comes out as UTF-8 that the JSON writer takes as it is.
  for (const zv::LogEntry& e : zv::ParseLogText(bytes)) {
    zv::JsonValue v = zv::JsonValue::String(e.message);
    if (!zv::ParseJson(zv::WriteJson(v))) Broken("a message does not make a JSON string", bytes);
  }

  const zv::ManualClock clock;
  std::ostringstream out;
  zv::JsonValue json = zv::JsonValue::Object();
  try {
    zv::WriteLogSection(Dir(), clock, 1, out, &json);
    zv::WriteJobRetryStatus(out, path, clock.Now());
  } catch (...) {
    Broken("the log gave an error instead of a report", bytes);
  }
  const std::string written = zv::WriteJson(json, 2);
  if (!zv::ParseJson(written)) Broken("the report's JSON does not parse", written);
  return 0;
}
