#pragma once
// Sales and cancellations committed late. Two tills: the first takes sale number N, the second
// N + 1 and commits first. The upload finds N + 1 as the lowest sale above its cursor, sends
// it and moves the cursor past N, which the store did not show yet. Such numbers are
// remembered when the cursor passes them (in the state file before the cursor passes them, so
// that a restart keeps them) and looked for again in later cycles; one that turns up is sent
// in its turn until it has the platform's verdict, then forgotten; one that the store still
// lacks after a day is given up with a log line. With no number passed (the
// cursor moves by one) and none remembered, this costs no statement at all.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "jobs/job_context.h"

namespace zv {

class TStoreQuery;

namespace late_commit {

// How far below the number found the cursor's passage is looked at: a late commit is a number
// taken just before the ones that committed, and a cursor set far ahead by hand is no gap.
inline constexpr int64_t kLookBack = 64;
// How long a passed number that the store still lacks is looked for.
inline constexpr int64_t kHoldSeconds = 24 * 3600;
// The most numbers of one kind remembered; the lowest go first beyond it.
inline constexpr size_t kMaxRemembered = RememberedNumbers::kMax;

// What the cursor of `column` ("venda" or "codigocancelamento") passes on its way from `after`
// to `found`: the numbers (at most kLookBack below `found`) that no row of `vendas` holds, and
// those whose rows would now be picked up by the upload (they committed after the statement
// that found `found`). Numbers held only by rows the upload never sends (special products, a
// day before the start date) are passed over as always. No statement runs when `found` is
// `after` + 1. The numbers further below than kLookBack are left in `not_looked_at` (first,
// last; none when empty), unless the cursor was never moved (0).
std::vector<int64_t> PassedNumbers(TStoreQuery& q, const char* column, int64_t after, int64_t found,
                                   DateTime datainicio,
                                   std::pair<int64_t, int64_t>* not_looked_at = nullptr);

// Notes `numbers`, passed now, in `gaps`, to be saved before the cursor passes them. What is
// passed but cannot be remembered (the range not looked at, the numbers beyond kMaxRemembered)
// is given up with one log line that names it ("[`tag`" + numbers + "]...").
void Remember(JobContext& ctx, RememberedNumbers& gaps, const std::vector<int64_t>& numbers,
              std::pair<int64_t, int64_t> not_looked_at, const std::string& tag);

// Forgets the numbers at or above `cursor`: the upload finds them there itself.
void ForgetReached(RememberedNumbers& gaps, int64_t cursor);

// Gives up the numbers passed more than kHoldSeconds ago that the store still lacks (not in
// `present`), each with a log line ("[`tag`" + number + "]..."). A number whose row is there is
// kept until it is sent.
void GiveUpMissing(JobContext& ctx, RememberedNumbers& gaps, const std::set<int64_t>& present,
                   const std::string& tag);

// "n1, n2, ...": the numbers for an "in (...)" list.
std::string InList(const RememberedNumbers& gaps);
// "n1-n2, n3": numbers for a log line, runs shortened.
std::string Ranges(const std::vector<int64_t>& numbers);

}  // namespace late_commit
}  // namespace zv
