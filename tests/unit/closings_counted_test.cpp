// What the recent days' closings posted: what it answers for a day and till, how far back it
// keeps days, and its lines in the state file.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "jobs/closings_counted.h"
#include "jobs/service_state.h"

namespace zv {
namespace {

// Fixed "now" passed to every Note call in the first test; the days kept are counted back from it.
const DateTime kToday = DateTime::FromParts(2026, 12, 13);

ClosingFigures Figures(const char* net, int64_t movements) {
  // Only the net amount and the movement count vary between helpers' results, so two figures
  // compare equal exactly when those two match.
  return {Money::Parse(net), Money::Parse("1.5"), movements, 1};
}

TEST(ClosingsCounted, AnswersWhatThePlatformHoldsWithinTheDaysKept) {
  ClosingsCounted c;
  const DateTime d1 = kToday.AddDays(-1);
  // Before any closing is noted for a day, Posted answers nothing at all for it.
  EXPECT_FALSE(c.Posted(d1, "2")) << "a day not closed here is not known";
  EXPECT_TRUE(c.NoteTill(d1, "2", Figures("15", 1), kToday));
  EXPECT_TRUE(c.NoteDayClosed(d1, kToday));
  // Closing a day already closed reports no change.
  EXPECT_FALSE(c.NoteDayClosed(d1, kToday));
  // An hour into the day finds the same figures, so a lookup goes by the day, not the exact
  // moment.
  EXPECT_EQ(c.Posted(d1.AddSeconds(3600), "2"), Figures("15", 1));
  EXPECT_EQ(c.Posted(d1, "3"), ClosingFigures{}) << "a till the day's closing did not post";
  // A resend later posted other figures.
  EXPECT_FALSE(c.NoteTill(d1, "2", Figures("15", 1), kToday));
  EXPECT_TRUE(c.NoteTill(d1, "2", Figures("20", 2), kToday));
  EXPECT_EQ(c.Posted(d1, "2"), Figures("20", 2));

  // Days before the bound are not kept, and those kept fall out as the days go by.
  const DateTime oldest = kToday.AddDays(-ClosingsCounted::kKeepDays);
  // A day one before oldest is refused by both notes and is never answered.
  EXPECT_FALSE(c.NoteDayClosed(oldest.AddDays(-1), kToday));
  EXPECT_FALSE(c.NoteTill(oldest.AddDays(-1), "2", Figures("1", 1), kToday));
  EXPECT_FALSE(c.Posted(oldest.AddDays(-1), "2"));
  EXPECT_TRUE(c.NoteDayClosed(oldest, kToday));
  // The "now" of any note moves the bound: with now at kToday + 1 the oldest kept day becomes
  // kToday + 1 − kKeepDays, so oldest drops out while d1 stays.
  EXPECT_TRUE(c.NoteDayClosed(kToday, kToday.AddDays(1)));
  EXPECT_FALSE(c.Posted(oldest, "2"));
  EXPECT_TRUE(c.Posted(d1, "2"));
  // Now is d1 + kKeepDays + 1, which is kToday + kKeepDays, so the bound reaches kToday: d1 drops
  // out, kToday stays.
  EXPECT_TRUE(c.NoteDayClosed(kToday, d1.AddDays(ClosingsCounted::kKeepDays + 1)));
  EXPECT_FALSE(c.Posted(d1, "2"));
  EXPECT_TRUE(c.Posted(kToday, "2"));
}

TEST(ClosingsCounted, ItsLinesComeBackFromTheStateFileAndADamagedOneSpoilsIt) {
  ServiceState s;
  const DateTime d2 = kToday.AddDays(-2);
  // A negative net with four decimals, a zero amount and a zero last field check that the text
  // keeps sign, decimals and zeros.
  s.closings_counted.NoteTill(d2, "2", {Money::Parse("-1234.5678"), Money(), 7, 0}, kToday);
  s.closings_counted.NoteTill(d2, "10", Figures("0", 3), kToday);
  s.closings_counted.NoteDayClosed(d2, kToday);
  const std::string text = s.Serialize();
  ServiceState read;
  std::string why;
  ASSERT_TRUE(read.Parse(text, &why)) << why << "\n" << text;
  // Writing what was read gives the same text back.
  EXPECT_EQ(read.Serialize(), text);
  EXPECT_EQ(read.closings_counted.Posted(d2, "2"),
            (ClosingFigures{Money::Parse("-1234.5678"), Money(), 7, 0}));
  EXPECT_EQ(read.closings_counted.Posted(d2, "4"), ClosingFigures{});

  // Each line is added after a good state file: a date that does not exist, a day without two
  // digits, and counted lines with wrong fields.
  for (const char* line :
       {"closing-day\t2026-02-30", "closing-day\t2026-12-1",
        "closing-counted\t2026-12-11\t1\t0\t1\t0", "closing-counted\t2026-12-11\t1.5\t0\t1\t0\t2",
        "closing-counted\t2026-12-11\t1\t0\t1\t0\t"}) {
    SCOPED_TRACE(line);
    const std::string damaged = text + line + "\n";
    ServiceState bad;
    EXPECT_FALSE(bad.Parse(damaged, &why));
    // One damaged line fails the whole parse and leaves no closings at all, not just the good
    // ones.
    EXPECT_TRUE(bad.closings_counted.Empty());
  }
}

}  // namespace
}  // namespace zv
