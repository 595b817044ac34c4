// The switches -VERSION, -CHECK, -JSON and -DRAIN: alone, together with the modes they go with, and
// not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/command_line.h"

namespace zv {
namespace {

TEST(CommandLine, VersionCheckAndJsonSwitches) {
  struct Case {
    std::vector<std::string> args;
    bool version, status, check, json;
    std::string error;
  };
  // Expected error whenever two modes are given together.
  const std::string one_mode =
      "choose one of -INSTALL, -UNINSTALL, -STATUS, -CHECK, -SYNC, -VERSION";
  // Switches are taken with "-" or "/" and in any letter case.
  const std::vector<Case> cases = {
      {{"-VERSION"}, true, false, false, false, ""},
      {{"/version"}, true, false, false, false, ""},
      {{"-STATUS", "-JSON"}, false, true, false, true, ""},
      {{"/json", "/Status"}, false, true, false, true, ""},
      {{"/check"}, false, false, true, false, ""},
      {{"-CHECK", "-json"}, false, false, true, true, ""},
      {{"-JSON"}, false, false, false, true, "-JSON goes with -STATUS or -CHECK"},
      {{"-SYNC", "-JSON"}, false, false, false, true, "-JSON goes with -STATUS or -CHECK"},
      {{"-VERSION", "-STATUS"}, true, true, false, false, one_mode},
      {{"-CHECK", "-STATUS"}, false, true, true, false, one_mode},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    // Label for failure messages, made of the first one or two arguments.
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(cl.version, c.version) << what;
    EXPECT_EQ(cl.status, c.status) << what;
    EXPECT_EQ(cl.check, c.check) << what;
    EXPECT_EQ(cl.json, c.json) << what;
    EXPECT_EQ(cl.error, c.error) << what;
  }
}

TEST(CommandLine, DrainGoesWithSync) {
  struct Case {
    std::vector<std::string> args;
    bool drain;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"-SYNC", "-DRAIN"}, true, ""},
      {{"/drain", "-sync", "-NOPROBE"}, true, ""},
      {{"-SYNC"}, false, ""},
      {{"-DRAIN"}, true, "-DRAIN goes with -SYNC"},
      {{"-STATUS", "-DRAIN"}, true, "-DRAIN goes with -SYNC"},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.drain, c.drain) << c.args[0];
    EXPECT_EQ(cl.error, c.error) << c.args[0];
  }
}

}  // namespace
}  // namespace zv
