/*
 * Checks ParseServiceOptions, which reads each option through a lookup callback, takes the default
 * for a missing key, marks each option as coming from Dorvali.ini or the default, and throws
 * EConversionError naming the bad key=value.
 */
#include "base/service_options.h"

#include <gtest/gtest.h>

#include <map>

#include "base/errors.h"

namespace zv {
namespace {

// Turns a key-to-text map into the lookup callback; a missing key gives nullopt, which is what
// selects the default.
ServiceOptions Parse(const std::map<std::string, std::string>& ini) {
  return ParseServiceOptions([&](const std::string& key) -> std::optional<std::string> {
    auto it = ini.find(key);
    if (it == ini.end()) return std::nullopt;
    return it->second;
  });
}

TEST(ServiceOptions, MissingKeysGiveTheDefaults) {
  const ServiceOptions o = Parse({});
  EXPECT_EQ(o.store_call_deadline_s, 120);
  EXPECT_EQ(o.cycle_ceiling_s, 600);
  EXPECT_EQ(o.drain_s, 15);
  EXPECT_EQ(o.first_cycle_s, 180);
  EXPECT_EQ(o.log_file_kib, 10240);
  EXPECT_EQ(o.log_files, 5);
  EXPECT_EQ(o.sources, std::vector<std::string>(6, "default"));
}

TEST(ServiceOptions, ValuesFromTheFileAreTakenAndMarked) {
  // Spaces around a value are trimmed; DrainSeconds may be 0, while a StoreCallDeadline of 0 is
  // rejected below.
  const ServiceOptions o =
      Parse({{"StoreCallDeadline", " 30 "}, {"DrainSeconds", "0"}, {"LogFiles", "2"}});
  EXPECT_EQ(o.store_call_deadline_s, 30);
  EXPECT_EQ(o.drain_s, 0);
  EXPECT_EQ(o.cycle_ceiling_s, 600);
  EXPECT_EQ(o.log_files, 2);
  // The marks follow field order (StoreCallDeadline, CycleCeiling, DrainSeconds,
  // FirstCycleSeconds, LogFileKiB, LogFiles), so the three keys given read Dorvali.ini.
  EXPECT_EQ(o.sources, (std::vector<std::string>{"Dorvali.ini", "default", "Dorvali.ini", "default",
                                                 "default", "Dorvali.ini"}));
}

TEST(ServiceOptions, AValueThatCannotBeReadIsAnErrorNamingTheKey) {
  // Rejected: empty text, unit suffixes, fractions, negatives, a number too large to hold, zero
  // for the deadline, the first cycle and the log size, and fewer than two log files.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"StoreCallDeadline", ""},
                                                        {"StoreCallDeadline", "2m"},
                                                        {"StoreCallDeadline", "0"},
                                                        {"CycleCeiling", "-5"},
                                                        {"DrainSeconds", "1.5"},
                                                        {"DrainSeconds", "99999999999"},
                                                        {"FirstCycleSeconds", "0"},
                                                        {"LogFileKiB", "0"},
                                                        {"LogFileKiB", "10M"},
                                                        {"LogFiles", "1"}}) {
    // An exception of another type escapes the loop and fails the test; ADD_FAILURE lets the
    // remaining pairs still run.
    try {
      Parse({{key, value}});
      ADD_FAILURE() << key << "=" << value << " was accepted";
    } catch (const EConversionError& e) {
      EXPECT_NE(std::string(e.what()).find("[SrvZentrovia] " + key + "="), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace zv
