// How -STATUS words the recovery actions the service manager holds.

#include <gtest/gtest.h>

#include "os/service_record.h"

namespace {

using zv::ServiceRecovery;

TEST(ServiceRecordTest, RecoveryActionsInWords) {
  // Each case is a failure-count window in seconds plus ordered actions with delays; no actions
  // reads "none" alone, 86400 reads 24 h, -1 reads for ever, and a "none" action shows no delay.
  const struct {
    ServiceRecovery recovery;
    const char* text;
  } cases[] = {
      {zv::InstalledServiceRecovery(),
       "restart after 60 s, restart after 60 s, restart after 60 s; failures counted over 24 h"},
      {{86400, {}}, "none"},
      {{90, {{"reboot", 0}, {"none", 0}}}, "reboot after 0 s, none; failures counted over 90 s"},
      {{0, {{"run a program", 5}}}, "run a program after 5 s; failures counted over 0 s"},
      {{-1, {{"restart", 60}}}, "restart after 60 s; failures counted for ever"},
  };
  for (const auto& c : cases) EXPECT_EQ(zv::RecoveryText(c.recovery), c.text);
}

}  // namespace
