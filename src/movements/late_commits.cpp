/*
 * Tracks the sale or cancellation numbers that an upload cursor skips past. PassedNumbers runs one
 * grouped statement over the range just below the number found and returns the numbers that are
 * either missing or now sendable. Remember stores them in the RememberedNumbers set and logs what
 * could not be kept. ForgetReached and GiveUpMissing later drop the numbers the cursor reaches
 * itself and those still missing after kHoldSeconds. InList and Ranges format the remembered
 * numbers for a statement and for a log line.
 */
#include "movements/late_commits.h"

#include <algorithm>
#include <set>

#include "base/log_texts.h"
#include "store/store_query.h"

namespace zv::late_commit {

namespace {

// Whether a row would be picked up by the uploads' next-record statements.
constexpr const char* kSendable =
    "iif(v.data + 0 >= :datainicio and v.codigoproduto not in ('XXDESCONTOXX',  "
    "'XXACRESCIMOXX',  'XXENTREGAXX',  'RECARGACELULAR'), 1, 0)";

}  // namespace

std::vector<int64_t> PassedNumbers(TStoreQuery& q, const char* column, int64_t after, int64_t found,
                                   DateTime datainicio,
                                   std::pair<int64_t, int64_t>* not_looked_at) {
  if (not_looked_at) *not_looked_at = {0, -1};
  if (found <= after + 1) return {};
  // Example: after 10 and found 100 give first = max(11, 36) = 36, so 11..35 are not looked at;
  // after 10 and found 14 give first 11.
  const int64_t first = std::max(after + 1, found - kLookBack);
  // In the first example not_looked_at becomes {11, 35}; it stays {0, -1} (none) when the
  // look-back did not cut the range or the cursor was never moved.
  if (not_looked_at && after > 0 && first > after + 1) *not_looked_at = {after + 1, first - 1};
  const std::string col = std::string("v.") + column;
  q.ClearSQL();
  // Grouping by number with max() yields each number once, and marks it sendable if any one of its
  // rows passes kSendable.
  q.AddSQL("select " + col + " as numero, max(" + kSendable + ") as enviavel from vendas v where " +
           col + " >= :primeiro and " + col + " < :achado group by 1");
  q.ParamByName("datainicio").AsDate(datainicio);
  q.ParamByName("primeiro").AsInteger(first);
  q.ParamByName("achado").AsInteger(found);
  q.Prepare();
  q.Open();
  std::set<int64_t> held;
  std::vector<int64_t> passed;
  for (; !q.Eof(); q.Next()) {
    const int64_t n = q.FieldByName("numero").AsInteger();
    held.insert(n);
    if (q.FieldByName("enviavel").AsInteger() != 0) passed.push_back(n);
  }
  q.Close();
  // Numbers in the range that no row holds are passed too; they cannot repeat a number already in
  // passed, so the sort only merges the two groups.
  for (int64_t n = first; n < found; ++n) {
    if (held.count(n) == 0) passed.push_back(n);
  }
  std::sort(passed.begin(), passed.end());
  return passed;
}

void Remember(JobContext& ctx, RememberedNumbers& gaps, const std::vector<int64_t>& numbers,
              std::pair<int64_t, int64_t> not_looked_at, const std::string& tag) {
  const std::vector<int64_t> dropped = gaps.Remember(numbers, ctx.clock.Now());
  std::string given_up;
  // A single number is written alone and a range as first-last.
  if (not_looked_at.first <= not_looked_at.second) {
    given_up = std::to_string(not_looked_at.first);
    if (not_looked_at.second > not_looked_at.first)
      given_up += "-" + std::to_string(not_looked_at.second);
  }
  // dropped holds the numbers that gaps.Remember could not keep.
  if (!dropped.empty()) given_up += (given_up.empty() ? "" : ", ") + Ranges(dropped);
  if (!given_up.empty()) ctx.DoSaveLog(tag + given_up + log_text::kNumbersNotRemembered);
}

void ForgetReached(RememberedNumbers& gaps, int64_t cursor) {
  std::vector<int64_t> reached;
  // Collected first and forgotten after, so All() is not walked while entries are removed.
  for (const auto& [n, since] : gaps.All()) {
    if (n >= cursor) reached.push_back(n);
  }
  for (int64_t n : reached) gaps.Forget(n);
}

void GiveUpMissing(JobContext& ctx, RememberedNumbers& gaps, const std::set<int64_t>& present,
                   const std::string& tag) {
  const DateTime now = ctx.clock.Now();
  std::vector<int64_t> missing;
  for (const auto& [n, since] : gaps.All()) {
    // Whole seconds since the number was remembered; it is given up from 86400 on, and only if no
    // row holds it.
    const int64_t age_s = (now.micros() - since.micros()) / DateTime::kMicrosPerSecond;
    if (age_s >= kHoldSeconds && present.count(n) == 0) missing.push_back(n);
  }
  for (int64_t n : missing) {
    gaps.Forget(n);
    ctx.DoSaveLog(tag + std::to_string(n) + log_text::NumberGivenUp(kHoldSeconds));
  }
}

std::string InList(const RememberedNumbers& gaps) {
  std::string list;
  for (const auto& [n, since] : gaps.All()) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return list;
}

std::string Ranges(const std::vector<int64_t>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    text += (text.empty() ? "" : ", ") + std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

}  // namespace zv::late_commit
