// Closings that stay true after they were sent: a sale that reaches the platform after its
// day's closing, committed too late to be counted by it, has that closing sent again with the
// day's current totals; a sale the closing already counted does not. And a closing owed again
// while part of it has gone out goes out whole. Real store, fake platform.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "closings_fixture.h"

namespace zv {
namespace {

using test::Closing;
using test::DayLine;
using test::Partial;
using test::SqlDate;

class ClosingsAfterClosingTest : public test::ClosingsFixture {
 protected:
  DateTime D(int days_ago) const { return today.AddDays(-days_ago); }

  void UploadSales(int calls) {
    for (int i = 0; i < calls; ++i) Service().EnviarVendasZentrovia();
  }

  struct LateCase {
    const char* name;
    std::vector<DayLine> before, after;
    std::vector<Post> closed, resent;
    bool drain = false;  // the uploads drain the backlog, reading each sale ahead
  };
};

class SaleAfterClosingTest : public ClosingsAfterClosingTest,
                             public ::testing::WithParamInterface<int> {};

// Yesterday (D1) is closed with the rows `before`, whose sales then go out; the rows `after`
// are committed once the closing has run, and a restart comes in between.
TEST_P(SaleAfterClosingTest, OwesTheClosingOnlyWhenItDidNotCountTheSale) {
  const DateTime d1 = D(1);
  const std::vector<LateCase> cases = {
      {"a sale committed after its day's closing",
       {{11, 1, d1, "15", "15", "2"}},
       {{12, 1, d1, "5", "5", "2"}},
       {{"2", Closing("15.00", "0.00", 1, d1, 0)}},
       {{"2", Closing("20.00", "0.00", 2, d1, 0)}}},
      {"on a till that had closed nothing that day",
       {{11, 1, d1, "15", "15", "2"}},
       {{12, 1, d1, "5", "5", "3"}},
       {{"2", Closing("15.00", "0.00", 1, d1, 0)}},
       {{"3", Closing("5.00", "0.00", 1, d1, 0)}}},
      {"a number the cursor passed, committed after the closing",
       {{11, 1, d1, "15", "15", "2"}, {13, 1, d1, "10", "10", "2"}},
       {{12, 1, d1, "5", "5", "2"}},
       {{"2", Closing("25.00", "0.00", 2, d1, 0)}},
       {{"2", Closing("30.00", "0.00", 3, d1, 0)}}},
      {"a backlog sent after its day was closed",
       {{11, 1, d1, "15", "15", "2"}, {12, 1, d1, "5", "5", "2"}},
       {},
       {{"2", Closing("20.00", "0.00", 2, d1, 0)}},
       {}},
      {"sales committed after their day's closing, in a drain",
       {{11, 1, d1, "15", "15", "2"}},
       {{12, 1, d1, "5", "5", "2"}, {13, 1, d1, "1", "1", "2"}},
       {{"2", Closing("15.00", "0.00", 1, d1, 0)}},
       {{"2", Closing("21.00", "0.00", 3, d1, 0)}},
       true},
      {"a backlog sent after its day was closed, in a drain",
       {{11, 1, d1, "15", "15", "2"}, {12, 1, d1, "5", "5", "2"}, {13, 1, d1, "1", "1", "3"}},
       {},
       {{"2", Closing("20.00", "0.00", 2, d1, 0)}, {"3", Closing("1.00", "0.00", 1, d1, 0)}},
       {},
       true},
      {"a sale of today",
       {{11, 1, d1, "15", "15", "2"}},
       {{12, 1, today, "5", "5", "2"}},
       {{"2", Closing("15.00", "0.00", 1, d1, 0)}},
       {}},
  };
  ASSERT_LT(static_cast<size_t>(GetParam()), cases.size());
  const LateCase& c = cases[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.name);
  drain_backlog = c.drain;
  Settings(SqlDate(d1), SqlDate(D(10)), "current_timestamp", "10");
  Rows(c.before);
  ConnectOk();
  Service().FechamentoCaixaZentrovia();
  UploadSales(3);
  ASSERT_EQ(ClosingPosts(), c.closed);
  ASSERT_EQ(Value("select zentrovia_ultcaixa from padrao"), test::IsoDay(today));

  RestartService();
  Rows(c.after);
  ConnectOk();
  UploadSales(4);
  EXPECT_EQ(CountRequests("POST", "/movimientos/"), c.before.size() + c.after.size());
  std::vector<Post> expected = c.closed;
  expected.insert(expected.end(), c.resent.begin(), c.resent.end());
  EXPECT_EQ(ClosingPosts(), expected);
  EXPECT_TRUE(Service().Context().state.owed_closings.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SaleAfterClosingTest, ::testing::Range(0, 7));

// Two cancellations on a later day of sales of one day and till. The first one's closing
// went out but for its "9999" document; the second one, made while that closing is owed,
// changes the till's cancellations, so the next try posts the till's document again too.
TEST_F(ClosingsAfterClosingTest, ASecondLaterDayCancellationPostsTheOwedClosingWhole) {
  const DateTime d3 = D(3);
  const std::string cancelled = SqlDate(D(1));
  Settings(SqlDate(today), SqlDate(D(10)));
  DayLine kept{20, 1, d3, "10", "10", "2"};
  DayLine first{20, 2, d3, "4", "4", "2", cancelled};
  first.codcanc = "1";
  DayLine second{22, 1, d3, "6", "6", "2", cancelled};
  second.codcanc = "2";
  Rows({kept, first, {21, 1, d3, "7", "7", "2"}});
  ConnectOk();
  platform_.AddFault({"/cajas/9999/cierresDiarios/", 503, "busy", "text/plain", 0, -1}, "POST", 0);
  Service().EnviarVendasCanceladas();
  ASSERT_EQ(Service().Context().state.owed_closings.size(), 1u);
  ASSERT_EQ(Service().Context().state.owed_closings[0].done.Size(), 1u) << "the till's document";

  Rows({second});
  platform_.ClearFaults();
  platform_.ClearRequests();
  clock.Advance(15 * 60);
  Service().EnviarVendasCanceladas();
  EXPECT_EQ(CountRequests("POST", "/movimientos/"), 1u);
  EXPECT_EQ(ClosingPosts(), (std::vector<Post>{{"2", Closing("21.00", "6.00", 3, d3, 1)},
                                               {"9999", Partial("4.00", d3, 1)}}));
  EXPECT_TRUE(Service().Context().state.owed_closings.empty());
}

}  // namespace
}  // namespace zv
