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
                                   DateTime datainicio) {
  if (found <= after + 1) return {};
  const int64_t first = std::max(after + 1, found - kLookBack);
  const std::string col = std::string("v.") + column;
  q.ClearSQL();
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
  for (int64_t n = first; n < found; ++n) {
    if (held.count(n) == 0) passed.push_back(n);
  }
  std::sort(passed.begin(), passed.end());
  return passed;
}

bool Remember(std::map<int64_t, DateTime>& gaps, const std::vector<int64_t>& numbers,
              DateTime now) {
  bool added = false;
  for (int64_t n : numbers) added = gaps.emplace(n, now).second || added;
  while (gaps.size() > kMaxRemembered) gaps.erase(gaps.begin());
  return added;
}

bool Forget(JobContext& ctx, std::map<int64_t, DateTime>& gaps, int64_t cursor,
            const std::string& tag) {
  bool forgot = false;
  const DateTime now = ctx.clock.Now();
  for (auto it = gaps.begin(); it != gaps.end();) {
    if (it->first >= cursor) {
      it = gaps.erase(it);
      forgot = true;
      continue;
    }
    const int64_t age_s = (now.micros() - it->second.micros()) / DateTime::kMicrosPerSecond;
    if (age_s < kHoldSeconds) {
      ++it;
      continue;
    }
    const int64_t n = it->first;
    it = gaps.erase(it);
    forgot = true;
    ctx.DoSaveLog(tag + std::to_string(n) + log_text::NumberGivenUp(kHoldSeconds));
  }
  return forgot;
}

std::string InList(const std::map<int64_t, DateTime>& gaps) {
  std::string list;
  for (const auto& [n, since] : gaps) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return list;
}

}  // namespace zv::late_commit
