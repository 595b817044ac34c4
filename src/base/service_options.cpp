/*
 * Holds the [SrvZentrovia] keys in one table, where each key's name is bound to its ServiceOptions
 * field by a member pointer, with its default and an inclusive range. ParseServiceOptions walks
 * that table through the lookup the caller supplies. Each key yields either its default, when
 * absent, or its parsed value. It also pushes one entry onto sources, so sources lines up with the
 * table's order.
 */
#include "base/service_options.h"

#include <charconv>

#include "base/errors.h"
#include "base/text.h"

namespace zv {

const char* ServiceOptionsSection() {
  return "SrvZentrovia";
}

// A function-local static built on the first call and shared afterwards; its order is the order of
// ServiceOptions::sources.
const std::vector<ServiceOptionKey>& ServiceOptionKeys() {
  static const std::vector<ServiceOptionKey> keys = {
      {"StoreCallDeadline", &ServiceOptions::store_call_deadline_s,
       timing::kStoreCallDeadlineSeconds, 1, 3600,
       "seconds a store call may take before its connection is cut"},
      {"CycleCeiling", &ServiceOptions::cycle_ceiling_s, timing::kCycleCeilingSeconds, 1, 86400,
       "seconds a sync cycle may go without progress (no store call completed, no platform "
       "answer) before the process ends for its service manager to restart it"},
      {"DrainSeconds", &ServiceOptions::drain_s, timing::kDrainSeconds, 0, 300,
       "seconds the uploads go on with the next waiting document in one cycle (0: one "
       "document per cycle)"},
      {"FirstCycleSeconds", &ServiceOptions::first_cycle_s, timing::kFirstCycleSeconds, 1, 3600,
       "seconds from the service's start to its first cycle, which attaches to the store"},
      {"LogFileKiB", &ServiceOptions::log_file_kib, kLogFileKiBDefault, 1, 1024 * 1024,
       "KiB Zentrovia.log may reach before it is renamed Zentrovia.1.log (the older ones move "
       "up to .2, .3 ...)"},
      {"LogFiles", &ServiceOptions::log_files, kLogFilesDefault, 2, kLogFilesMax,
       "log files kept, Zentrovia.log included; the oldest beyond them is deleted"},
  };
  return keys;
}

ServiceOptions ParseServiceOptions(
    const std::function<std::optional<std::string>(const std::string& key)>& lookup) {
  ServiceOptions options;
  for (const ServiceOptionKey& k : ServiceOptionKeys()) {
    std::optional<std::string> text = lookup(k.key);
    if (!text) {
      options.*k.field = k.default_value;
      options.sources.emplace_back("default");
      continue;
    }
    // The value is trimmed first, so a key written with spaces or a trailing carriage return still
    // parses, and the error quotes the trimmed text.
    const std::string value = TrimText(*text);
    int parsed = 0;
    const char* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, parsed);
    // from_chars must consume the whole value and a present key never falls back. "12 s" fails
    // because ptr stops before the end, "+5" fails because from_chars takes no plus sign, and a
    // blank value fails too. DrainSeconds=400 passes parsing but exceeds its maximum of 300 and
    // throws.
    if (value.empty() || ec != std::errc() || ptr != end || parsed < k.min_value ||
        parsed > k.max_value) {
      throw EConversionError("Dorvali.ini [" + std::string(ServiceOptionsSection()) + "] " + k.key +
                             "=" + value + ": expected a whole number from " +
                             std::to_string(k.min_value) + " to " + std::to_string(k.max_value));
    }
    // The member pointer writes into whichever field the table row names.
    options.*k.field = parsed;
    options.sources.emplace_back("Dorvali.ini");
  }
  return options;
}

}  // namespace zv
