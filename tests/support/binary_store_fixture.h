#pragma once
// The start of the tests that run the service binary on the real clock: the fake platform with
// the store's account ("loja"/"segredo") and a sample history of the last days that posts to it.

#include <memory>
#include <string>

#include "base/clock.h"
#include "fake-platform/fake_platform.h"
#include "os/system.h"
#include "sample-store/sample_store.h"

namespace zv::test {

inline constexpr char kPlatformUser[] = "loja";
inline constexpr char kPlatformPassword[] = "segredo";

inline std::unique_ptr<fake::FakePlatform> StartStorePlatform() {
  fake::Options options;
  options.user = kPlatformUser;
  options.password = kPlatformPassword;
  auto platform = std::make_unique<fake::FakePlatform>(options);
  platform->Start();
  return platform;
}

// `days` days of sales up to today's start on `tills` tills, posting to `platform`. With
// `up_to_date`, every job but the sales upload has nothing to do.
inline sample::SampleOptions RecentSample(const fake::FakePlatform& platform, int days, int tills,
                                          int sales_per_day, bool up_to_date) {
  const DateTime now = SystemClock().Now();
  sample::SampleOptions o;
  o.days = days;
  o.tills = tills;
  o.sales_per_day = sales_per_day;
  o.start = now.Date().AddDays(-days);
  o.url = platform.BaseUrl();
  o.user = kPlatformUser;
  o.password = kPlatformPassword;
  if (up_to_date) {
    o.verificareenvio = now;
    o.verificapromo = now;
    o.ultcaixa = now.Date();
  }
  return o;
}

}  // namespace zv::test
