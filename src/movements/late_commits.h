#pragma once
// Sales and cancellations committed late. Two tills: the first takes sale number N, the second
// N + 1 and commits first. The upload finds N + 1 as the lowest sale above its cursor, sends
// it and moves the cursor past N, which the store did not show yet. Such numbers are
// remembered when the cursor passes them (in the state file, so that a restart keeps them) and
// looked for again in later cycles; one that turns up is sent once and forgotten, one that
// has not turned up after a day is given up with a log line. With no number passed (the
// cursor moves by one) and none remembered, this costs no statement at all.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "jobs/job_context.h"

namespace zv {

class TStoreQuery;

namespace late_commit {

// How far below the number found the cursor's passage is looked at: a late commit is a number
// taken just before the ones that committed, and a cursor set far ahead by hand is no gap.
inline constexpr int64_t kLookBack = 64;
// How long a passed number is looked for.
inline constexpr int64_t kHoldSeconds = 24 * 3600;
// The most numbers of one kind remembered; the oldest go first beyond it.
inline constexpr size_t kMaxRemembered = 1000;

// What the cursor of `column` ("venda" or "codigocancelamento") passes on its way from `after`
// to `found`: the numbers (at most kLookBack below `found`) that no row of `vendas` holds, and
// those whose rows would now be picked up by the upload (they committed after the statement
// that found `found`). Numbers held only by rows the upload never sends (special products, a
// day before the start date) are passed over as always. No statement runs when `found` is
// `after` + 1.
std::vector<int64_t> PassedNumbers(TStoreQuery& q, const char* column, int64_t after, int64_t found,
                                   DateTime datainicio);

// Adds `numbers`, passed at `now`, to `gaps` (kept to kMaxRemembered, the oldest numbers
// dropped first). Answers whether anything was added.
bool Remember(std::map<int64_t, DateTime>& gaps, const std::vector<int64_t>& numbers, DateTime now);

// Forgets the numbers at or above `cursor` (the upload finds them there itself) and those
// passed more than kHoldSeconds before now, each with a log line ("[`tag`" + number + "]...").
// Answers whether anything was forgotten.
bool Forget(JobContext& ctx, std::map<int64_t, DateTime>& gaps, int64_t cursor,
            const std::string& tag);

// "n1, n2, ...": the numbers for an "in (...)" list.
std::string InList(const std::map<int64_t, DateTime>& gaps);

}  // namespace late_commit
}  // namespace zv
