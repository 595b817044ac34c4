// What the uploads remember of the numbers their cursors pass: nothing at all, and no
// statement, while the numbers come in order; a bounded list otherwise.

#include <gtest/gtest.h>

#include <vector>

#include "base/errors.h"
#include "movements/late_commits.h"
#include "store/store_query.h"

namespace zv {
namespace {

// A query attached to no connection: any statement it ran would raise.
TEST(LateCommits, TheNextNumberInOrderRunsNoStatement) {
  TStoreQuery unattached;
  const DateTime start = DateTime::FromParts(2026, 12, 1);
  EXPECT_TRUE(late_commit::PassedNumbers(unattached, "venda", 1000, 1001, start).empty());
  EXPECT_TRUE(late_commit::PassedNumbers(unattached, "codigocancelamento", 40, 41, start).empty());
  // A jump is looked at in the store: here that raises, so the check above is a real one.
  EXPECT_THROW(late_commit::PassedNumbers(unattached, "venda", 1000, 1002, start), EDatabaseError);
}

TEST(LateCommits, RememberedNumbersAreBoundedTheOldestGoingFirst) {
  RememberedNumbers gaps;
  const DateTime now = DateTime::FromParts(2026, 12, 9, 14, 0, 0);
  std::vector<int64_t> numbers;
  for (int64_t n = 1; n <= static_cast<int64_t>(late_commit::kMaxRemembered) + 5; ++n)
    numbers.push_back(n);
  // What does not fit is answered, for the log line that gives it up.
  EXPECT_EQ(gaps.Remember(numbers, now), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(gaps.Size(), late_commit::kMaxRemembered);
  EXPECT_EQ(gaps.All().begin()->first, 6);
  // A number already remembered keeps the moment it was first passed.
  EXPECT_TRUE(gaps.Remember({6}, now.AddSeconds(60)).empty());
  EXPECT_EQ(gaps.All().at(6), now);
  RememberedNumbers two;
  two.Remember({3, 7}, now);
  EXPECT_EQ(late_commit::InList(two), "3, 7");
  EXPECT_EQ(late_commit::Ranges({1, 2, 3, 5, 7, 8}), "1-3, 5, 7-8");
}

}  // namespace
}  // namespace zv
