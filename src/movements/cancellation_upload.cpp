// EnviarVendasCanceladas: posts the cancelled sales above the cancellation cursor one after
// the other (jobs/drain.h), each as a movement document of its cancelled lines, and moves the
// cursor past each.

#include "movements/cancellation_upload.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/log_texts.h"
#include "jobs/drain.h"
#include "jobs/job_rules.h"
#include "jobs/owed_closings.h"
#include "movements/late_commits.h"
#include "movements/movement_document.h"
#include "movements/movement_reads.h"
#include "movements/movement_sql.h"
#include "movements/next_record.h"
#include "movements/partial_cancellation.h"
#include "store/store_query.h"

namespace zv {

namespace {

using namespace movement_sql;

std::vector<int64_t> SalesAtCode(JobContext& ctx, TStoreQuery& q, int64_t codigo) {
  q.ClearSQL();
  q.AddSQL(kSalesAtCancellationCodeStatement);
  q.ParamByName("codigocancelamento").AsInteger(codigo);
  q.ParamByName("datainicio").AsDate(ctx.settings.zentrovia_datainicio);
  q.Prepare();
  q.Open();
  return movement::ReadSaleNumbers(q);
}

std::set<int64_t> CancelledCodes(TStoreQuery& q, int64_t venda) {
  movement::OpenForSale(q, kCancelledCodesStatement, venda);
  std::set<int64_t> codes;
  for (; !q.Eof(); q.Next()) codes.insert(q.FieldByName("codigocancelamento").AsInteger());
  q.Close();
  return codes;
}

// The last code of the unbroken run that starts at the code found. A code beyond a gap may
// belong to another sale's cancellation, still unposted; a sale cancelled again later is
// found again by its next code and posted once more.
int64_t EndOfRun(const std::set<int64_t>& codes, int64_t found) {
  if (codes.count(found) == 0) return found;
  int64_t end = found;
  while (codes.count(end + 1) != 0) ++end;
  return end;
}

// The run stops short of a code that another sale holds: that sale's cancellation is found
// there by the next call instead of being passed over.
int64_t StopBeforeOtherSales(JobContext& ctx, TStoreQuery& q, int64_t found, int64_t end,
                             const std::vector<int64_t>& sales) {
  if (end == found) return end;
  q.ClearSQL();
  q.AddSQL(kCodesInRunStatement);
  q.ParamByName("primeiro").AsInteger(found);
  q.ParamByName("ultimo").AsInteger(end);
  q.ParamByName("datainicio").AsDate(ctx.settings.zentrovia_datainicio);
  q.Prepare();
  q.Open();
  int64_t stop = end;
  for (; !q.Eof(); q.Next()) {
    const int64_t venda = q.FieldByName("venda").AsInteger();
    if (std::find(sales.begin(), sales.end(), venda) == sales.end())
      stop = std::min(stop, q.FieldByName("codigocancelamento").AsInteger() - 1);
  }
  q.Close();
  return stop;
}

// The payments of a sale cancelled as a whole, from its cancelled till record. Only the
// cancelled goods are returned: the net cash counts up to their value, unless a surcharge
// makes the cash belong to more than the goods.
void AddTotalCancellationPayments(JobContext& ctx, MovementDocument& doc) {
  const auto cash = [&doc](const TStoreQuery& row) -> std::optional<Money> {
    const Money dinheiro = row.FieldByName("dinheiro").AsMoney();
    if (!(dinheiro > Money())) return std::nullopt;
    const Money net = dinheiro - row.FieldByName("troco").AsMoney();
    return doc.surcharge > Money() || net < doc.lines_total ? net : doc.lines_total;
  };
  movement::AddTillPayments(ctx.store.StoreQuery1(), ctx.store.StoreQuery2(),
                            kCancellationTillStatement, doc, cash, doc.lines_total + doc.surcharge);
}

// Nothing to post for the code: the cursor passes it all the same.
void LogNothingToPost(JobContext& ctx, int64_t codigo, int64_t venda,
                      std::exception_ptr& log_failure) {
  try {
    ctx.DoSaveLog(log_text::kCancellationCodeTag + std::to_string(codigo) +
                  log_text::kNothingCancelledHead + std::to_string(venda) +
                  log_text::kNothingCancelledTail);
  } catch (...) {
    if (!log_failure) log_failure = std::current_exception();
  }
}

// Posts the cancellation of one sale whose run of codes starts at `codigo`. Returns once the
// platform gave its verdict (or the document was passed over as unbuildable); when it comes on
// a later day than the sale, the closing of the sale's day and till is owed (and saved) before
// the post. A log that cannot be written after the post is kept in `log_failure` for after the
// cursor.
void PostSaleCancellation(JobContext& ctx, int64_t venda, int64_t codigo,
                          std::exception_ptr& log_failure) {
  TStoreQuery& q1 = ctx.store.StoreQuery1();
  TStoreQuery& q2 = ctx.store.StoreQuery2();

  if (CancelledCodes(q2, venda).count(codigo) == 0) {
    // The code's row carries no cancellation (or only the sale's other rows are cancelled,
    // and they are found by their own codes): there is nothing to post for it.
    LogNothingToPost(ctx, codigo, venda, log_failure);
    return;
  }

  movement::OpenForSale(q1, kRemainingLinesStatement, venda);
  const bool partial = !q1.IsEmpty();

  MovementDocument doc;
  doc.venda = venda;
  doc.cancelacion = true;

  movement::OpenSaleLines(q1, kCancelledLineStatement, venda, ctx.settings.zentrovia_datainicio);
  if (q1.IsEmpty()) {
    // Only special rows (surcharge, discount) are cancelled: no line to show.
    LogNothingToPost(ctx, codigo, venda, log_failure);
    return;
  }
  // A cancellation on a later day changes a closing already sent: the sale's day and till
  // are kept to send it again.
  bool later_day = false;
  DateTime sale_day;
  std::string sale_till;
  movement::ReadGuarded(doc, [&] {
    const DateTime data = q1.FieldByName("data").AsDateTime();
    if (q1.FieldByName("cancelamento").AsDateTime().Date() > data.Date()) {
      sale_day = data;
      sale_till = q1.FieldByName("terminal").AsString();
      later_day = true;
    }
  });
  doc.terminal = partial ? kPartialCancellationTill : q1.FieldByName("terminal").AsString();
  movement::ReadGuarded(doc, [&] { movement::ReadSaleHeader(q1, doc); });
  doc.numero = "-" + (partial ? std::to_string(movement::PartialCancellationNumber(venda, codigo))
                              : doc.numero);

  movement::ReadSurchargeAndDiscount(q2, kCancelledSurchargeStatement, doc);

  movement::BuildGuarded(doc, [&] {
    movement::AddDetailLines(q1, doc);
    if (partial) {
      movement::AddCash(doc, doc.lines_total);
    } else {
      AddTotalCancellationPayments(ctx, doc);
    }
    movement::FinishDocument(doc);
  });
  const bool passed_over = movement::PassOverIfUnbuildable(ctx, doc, log_text::kErrorPrefix);
  // The closing is owed from before the cancellation goes out, sent after its cursor has moved,
  // and retried on its own while it fails (jobs/owed_closings.h). A file that cannot take it
  // holds the cancellation back, instead of the cancellation going out again at every cycle.
  TZentrovRetornos retorno;
  const auto post = [&] { retorno = movement::PostDocument(ctx, doc); };
  if (later_day) {
    OweClosing(ctx, sale_day, sale_till);
    SaveThenAct(ctx, post);
  } else {
    post();
  }
  std::string key = doc.numero;
  key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
  // No verdict raises: the cancellation goes again, the cursor stays.
  LogAnswerAndAdvance(
      ctx, PostedKind::Cancellation, retorno,
      (partial ? log_text::kPartialCancellationTag : log_text::kTotalCancellationTag) + key + "]",
      passed_over, [] {}, log_failure);
  // The detail and payment objects go with `doc` on every way out.
}

// The cancellation codes between the cursor and the code found that the cursor passes
// without sending (late_commits.h), read right after the code was found.
std::vector<int64_t> PassedCodes(JobContext& ctx, int64_t codigo,
                                 std::pair<int64_t, int64_t>& not_looked_at) {
  return late_commit::PassedNumbers(ctx.store.StoreQuery2(), "codigocancelamento",
                                    ctx.settings.zentrovia_ultcancelamento, codigo,
                                    ctx.settings.zentrovia_datainicio, &not_looked_at);
}

}  // namespace

bool EnviaProximoCancelamento(JobContext& ctx) {
  TStoreQuery& q1 = ctx.store.StoreQuery1();
  TStoreQuery& q2 = ctx.store.StoreQuery2();

  const next_record::Cancellation next = next_record::NextCancellation(
      q1, ctx.settings.zentrovia_ultcancelamento, ctx.settings.zentrovia_datainicio);
  const int64_t venda = next.venda;
  if (venda <= 0) return false;
  const int64_t codigo = next.codigo;
  std::pair<int64_t, int64_t> not_looked_at;
  const std::vector<int64_t> passed = PassedCodes(ctx, codigo, not_looked_at);

  std::vector<int64_t> sales = SalesAtCode(ctx, q1, codigo);
  if (sales.empty()) sales.push_back(venda);
  std::set<int64_t> codes;
  for (int64_t s : sales) codes.merge(CancelledCodes(q2, s));
  const int64_t new_cursor = StopBeforeOtherSales(ctx, q2, codigo, EndOfRun(codes, codigo), sales);

  std::exception_ptr log_failure;
  // The codes the cursor will pass are in the state file before anything goes out: a file that
  // cannot take them holds the cancellation and its cursor back, while cancellations in order,
  // which leave nothing to the state, go on.
  late_commit::Remember(ctx, ctx.state.cancellation_gaps, passed, not_looked_at,
                        log_text::kCancellationCodeTag);
  const auto post = [&] {
    for (int64_t s : sales) PostSaleCancellation(ctx, s, codigo, log_failure);
  };
  if (passed.empty()) {
    post();
  } else {
    SaveThenAct(ctx, post);
  }
  MoveCursor(ctx, q1, kCancellationCursorUpdate, "codigocancelamento",
             IntegrationSettings::kUltCancelamento, new_cursor,
             ctx.settings.zentrovia_ultcancelamento);
  if (log_failure) std::rethrow_exception(log_failure);
  return true;
}

// The cancellations whose codes the cursor passed before they were committed, that the store
// now holds: every sale found at a remembered code has its cancellation posted as in its turn;
// a code is forgotten once every sale found at it has a verdict. Nothing runs while none is
// remembered.
static void EnviaCancelamentosAtrasados(JobContext& ctx) {
  RememberedNumbers& gaps = ctx.state.cancellation_gaps;
  if (gaps.Empty()) return;
  // What is forgotten here goes to the file with the next save: a restart before it only looks
  // for these codes once more.
  late_commit::ForgetReached(gaps, ctx.settings.zentrovia_ultcancelamento);
  std::vector<std::pair<int64_t, int64_t>> found;  // code, sale
  if (!gaps.Empty()) {
    ctx.store.Reopen();
    TStoreQuery& q3 = ctx.store.StoreQuery3();
    q3.ClearSQL();
    q3.AddSQL(std::string(kLateCancellationsStatement) + late_commit::InList(gaps) +
              ") order by v.codigocancelamento, v.venda");
    q3.ParamByName("datainicio").AsDate(ctx.settings.zentrovia_datainicio);
    q3.Prepare();
    q3.Open();
    for (; !q3.Eof(); q3.Next()) {
      found.emplace_back(q3.FieldByName("codigocancelamento").AsInteger(),
                         q3.FieldByName("venda").AsInteger());
    }
    q3.Close();
  }
  std::set<int64_t> present;
  std::map<int64_t, std::set<int64_t>> unposted;  // by code, the sales found there not posted
  for (const auto& [codigo, venda] : found) {
    present.insert(codigo);
    unposted[codigo].insert(venda);
  }
  late_commit::GiveUpMissing(ctx, gaps, present, log_text::kCancellationCodeTag);
  std::exception_ptr log_failure;
  std::set<int64_t> posted;
  for (const auto& [codigo, venda] : found) {
    // A sale found at several passed codes is posted once, at its first.
    if (!posted.insert(venda).second) continue;
    PostSaleCancellation(ctx, venda, codigo, log_failure);
    std::set<int64_t> codes = CancelledCodes(ctx.store.StoreQuery2(), venda);
    for (auto& [c, sales] : unposted) {
      if (sales.erase(venda) != 0) codes.insert(c);
    }
    for (int64_t c : codes) {
      const auto it = unposted.find(c);
      if (it == unposted.end() || it->second.empty()) gaps.Forget(c);
    }
    ctx.SaveState();
    if (ctx.StopRequested()) break;
  }
  if (log_failure) std::rethrow_exception(log_failure);
}

int64_t CountPendingCancellations(TStoreQuery& q, const IntegrationSettings& s) {
  return next_record::CountCancellations(q, s);
}

void EnviarVendasCanceladas(JobContext& ctx) {
  const UploadTimerGuard timer_guard(ctx);
  // A cancellation the platform took whose cursor the store refused is not posted again.
  StoreKeptCursor(ctx, ctx.store.StoreQuery1(), kCancellationCursorUpdate, "codigocancelamento",
                  IntegrationSettings::kUltCancelamento, ctx.settings.zentrovia_ultcancelamento);
  EnviaCancelamentosAtrasados(ctx);
  DrainBacklog(ctx, [&] {
    ctx.store.Reopen();
    const bool posted = EnviaProximoCancelamento(ctx);
    // With nothing to send the reload also picks up a cursor changed by hand in `padrao`.
    ctx.ReloadSettings();
    // The closings the cancellation owes go out right after it when the platform takes them.
    if (posted) ResendOwedClosings(ctx);
    return posted;
  });
}

}  // namespace zv
