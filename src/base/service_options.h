#pragma once
// The service's own settings: the optional [SrvZentrovia] section of Dorvali.ini beside the
// executable. The store's keys ([Dorvali]) belong to the point-of-sale system; these belong
// to this service. A missing section or key means the default; a value that cannot be read
// is an error naming the key, never a silent default.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/timing.h"

namespace zv {

// The log's limits: a file is renamed before a line would take it past the size, and the
// current file and the renamed ones together are at most this many.
inline constexpr int kLogFileKiBDefault = 10 * 1024;
inline constexpr int kLogFilesDefault = 5;
inline constexpr int kLogFilesMax = 100;

struct ServiceOptions {
  // Longest a store call (attach, prepare, execute, fetch, commit, rollback) may take before
  // its attachment is cut.
  int store_call_deadline_s = timing::kStoreCallDeadlineSeconds;
  // Longest a sync cycle may run before the process ends with a failure exit, so that the
  // service manager starts it again.
  int cycle_ceiling_s = timing::kCycleCeilingSeconds;
  // How long the sales and cancellation uploads go on with the next waiting document in the
  // same cycle; 0 sends one document per cycle.
  int drain_s = timing::kDrainSeconds;
  // How long after the service's start its first cycle comes.
  int first_cycle_s = timing::kFirstCycleSeconds;
  // The size in KiB Zentrovia.log may reach before it is renamed Zentrovia.1.log.
  int log_file_kib = kLogFileKiBDefault;
  // How many log files are kept: Zentrovia.log and the renamed ones.
  int log_files = kLogFilesDefault;

  // Where each value came from, in the order of Keys(): "default" or "Dorvali.ini".
  std::vector<std::string> sources;
};

// One key of the section.
struct ServiceOptionKey {
  const char* key;
  int ServiceOptions::*field;
  int default_value;
  int min_value;
  int max_value;
  // What it sets, in one line (shown by -STATUS and the README).
  const char* meaning;
};

const char* ServiceOptionsSection();
const std::vector<ServiceOptionKey>& ServiceOptionKeys();

// Builds the options from a lookup that answers a key's text, or nothing when the key is
// absent. Raises EConversionError naming the key for a value that is not a whole number in
// its range.
ServiceOptions ParseServiceOptions(
    const std::function<std::optional<std::string>(const std::string& key)>& lookup);

}  // namespace zv
