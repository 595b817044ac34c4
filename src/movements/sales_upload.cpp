// EnviarVendasZentrovia: posts the new sales of the store one after the other (jobs/drain.h),
// moving the sales cursor past each.

#include "movements/sales_upload.h"

#include <exception>
#include <memory>
#include <set>
#include <utility>

#include "base/errors.h"
#include "base/log_texts.h"
#include "jobs/background_call.h"
#include "jobs/drain.h"
#include "jobs/job_rules.h"
#include "jobs/owed_closings.h"
#include "jobs/sales_after_closing.h"
#include "movements/cancellation_upload.h"
#include "movements/late_commits.h"
#include "movements/movement_document.h"
#include "movements/movement_reads.h"
#include "movements/movement_sql.h"
#include "movements/next_record.h"
#include "movements/sale_document.h"
#include "store/store_query.h"

namespace zv {

int64_t CountPendingSales(TStoreQuery& q, const IntegrationSettings& s) {
  return next_record::CountSales(q, s);
}

namespace {

// What a drain carries from one sale to the next: the thread that posts, and the next sale,
// read from the store while the platform answered the one before.
struct SalesDrain {
  BackgroundCall post;
  std::unique_ptr<MovementDocument> ahead;  // none: nothing read ahead
  int64_t ahead_after = 0;                  // the sale the one read ahead follows
  std::vector<int64_t> ahead_passed;        // the numbers the cursor passes to reach it
  std::pair<int64_t, int64_t> ahead_not_looked_at;
  std::exception_ptr stall;  // the store stopped answering the read-ahead
};

// The sale numbers between the cursor and the sale found that the cursor passes without
// sending (late_commits.h), read right after the sale was found.
std::vector<int64_t> PassedSales(JobContext& ctx, int64_t after, int64_t venda,
                                 std::pair<int64_t, int64_t>& not_looked_at) {
  return late_commit::PassedNumbers(ctx.store.StoreQuery2(), "venda", after, venda,
                                    ctx.settings.zentrovia_datainicio, &not_looked_at);
}

// The lowest sale above `after` waiting to be sent (0: none), on a connection opened afresh;
// StoreQuery1 rests on its row.
int64_t OpenNextSale(JobContext& ctx, int64_t after) {
  ctx.store.Reopen();
  return next_record::NextSale(ctx.store.StoreQuery1(), after, ctx.settings.zentrovia_datainicio);
}

// Reads and builds the sale after `venda` into `drain`, for the next call to send once the
// cursor rests on `venda`. Reads only: nothing is logged, posted or moved here. A sale that
// cannot be built, a store error or anything else leaves nothing read ahead, and the next
// call reads that sale again in its own turn, where the error is met and reported as
// always.
void ReadNextSaleAhead(JobContext& ctx, int64_t venda, SalesDrain& drain) {
  drain.ahead.reset();
  drain.stall = nullptr;
  try {
    const int64_t next = OpenNextSale(ctx, venda);
    if (next <= 0) return;
    std::pair<int64_t, int64_t> not_looked_at;
    std::vector<int64_t> passed = PassedSales(ctx, venda, next, not_looked_at);
    auto doc = std::make_unique<MovementDocument>(ReadSaleDocument(ctx, next));
    if (doc->data_error) return;
    drain.ahead = std::move(doc);
    drain.ahead_after = venda;
    drain.ahead_passed = std::move(passed);
    drain.ahead_not_looked_at = not_looked_at;
  } catch (...) {
    // A store that stopped answering is asked nothing more in this call: the cursor update
    // raises this error at once, so a stall here costs one deadline, as it does in turn.
    if (ctx.store.StoreConnection().StoppedAnswering()) {
      drain.stall = std::current_exception();
      return;
    }
    // Any other error: the connection is made afresh for the cursor update, in case the
    // error left it unusable; should that fail too, the update raises the store's error.
    try {
      ctx.store.Reopen();
    } catch (...) {
    }
  }
}

}  // namespace

// One sale: answers false when none waits. With `drain`, the next sale is read while the
// platform answers this one.
static bool EnviaProximaVenda(JobContext& ctx, SalesDrain* drain) {
  int64_t venda = 0;
  std::unique_ptr<MovementDocument> doc;
  std::vector<int64_t> passed;
  std::pair<int64_t, int64_t> not_looked_at{0, -1};
  bool passed_over = false;
  if (drain && drain->ahead && drain->ahead_after == ctx.settings.zentrovia_ultvenda) {
    doc = std::move(drain->ahead);
    venda = doc->venda;
    passed = std::move(drain->ahead_passed);
    not_looked_at = drain->ahead_not_looked_at;
  } else {
    if (drain) drain->ahead.reset();
    venda = OpenNextSale(ctx, ctx.settings.zentrovia_ultvenda);
    if (venda <= 0) return false;
    passed = PassedSales(ctx, ctx.settings.zentrovia_ultvenda, venda, not_looked_at);
    doc = std::make_unique<MovementDocument>(ReadSaleDocument(ctx, venda));
    passed_over = movement::PassOverIfUnbuildable(ctx, *doc, log_text::kErrorPrefix);
  }

  TZentrovRetornos retorno;
  const auto post = [&] {
    if (drain) {
      // The platform client is the posting thread's until Wait; this thread keeps to the store.
      drain->post.Start([&] { retorno = movement::PostDocument(ctx, *doc); });
      ReadNextSaleAhead(ctx, venda, *drain);
      drain->post.Wait();
    } else {
      retorno = movement::PostDocument(ctx, *doc);
    }
  };
  late_commit::Remember(ctx, ctx.state.sale_gaps, passed, not_looked_at, log_text::kSaleTag);
  // A sale of a day whose closing did not count it owes that closing.
  const bool owed = OweClosingIfUncounted(ctx, doc->datahora, doc->terminal);
  if (passed.empty() && !owed) {
    post();
  } else {
    // The numbers the cursor will pass, and the closing the sale owes, are in the state file
    // before the sale goes out: a file that cannot take them holds the sale and its cursor
    // back, and nothing is posted twice.
    SaveThenAct(ctx, post);
  }
  TStoreQuery& q1 = ctx.store.StoreQuery1();
  LogAnswerAndAdvance(ctx, PostedKind::Sale, retorno, log_text::kSaleTag + doc->numero + "]",
                      passed_over, [&] {
                        if (drain && drain->stall)
                          std::rethrow_exception(std::exchange(drain->stall, nullptr));
                        MoveCursor(ctx, q1, movement_sql::kSaleCursorUpdate, "venda",
                                   "zentrovia_ultvenda", venda, ctx.settings.zentrovia_ultvenda);
                      });
  // The detail and payment objects go with `doc` on every way out.
  return true;
}

// The sales the cursor passed before they were committed, that the store now holds: each
// sent as in its turn until it has a verdict, then forgotten. Nothing runs while none is
// remembered.
static void EnviaVendasAtrasadas(JobContext& ctx) {
  RememberedNumbers& gaps = ctx.state.sale_gaps;
  if (gaps.Empty()) return;
  // What is forgotten here goes to the file with the next save: a restart before it only looks
  // for these numbers once more.
  late_commit::ForgetReached(gaps, ctx.settings.zentrovia_ultvenda);
  std::vector<int64_t> present;
  if (!gaps.Empty()) {
    ctx.store.Reopen();
    TStoreQuery& q3 = ctx.store.StoreQuery3();
    q3.ClearSQL();
    q3.AddSQL(std::string(movement_sql::kLateSalesStatement) + late_commit::InList(gaps) +
              ") order by 1");
    q3.ParamByName("datainicio").AsDate(ctx.settings.zentrovia_datainicio);
    q3.Prepare();
    q3.Open();
    present = movement::ReadSaleNumbers(q3);
  }
  late_commit::GiveUpMissing(ctx, gaps, std::set<int64_t>(present.begin(), present.end()),
                             log_text::kSaleTag);
  for (int64_t venda : present) {
    MovementDocument doc = ReadSaleDocument(ctx, venda);
    const bool passed_over = movement::PassOverIfUnbuildable(ctx, doc, log_text::kErrorPrefix);
    OweClosingIfUncounted(ctx, doc.datahora, doc.terminal);
    TZentrovRetornos retorno;
    SaveThenAct(ctx, [&] { retorno = movement::PostDocument(ctx, doc); });
    LogAnswerAndAdvance(ctx, PostedKind::Sale, retorno, log_text::kSaleTag + doc.numero + "]",
                        passed_over, [&] {
                          gaps.Forget(venda);
                          ctx.SaveState();
                        });
    if (ctx.StopRequested()) return;
  }
}

void EnviarVendasZentrovia(JobContext& ctx) {
  const UploadTimerGuard timer_guard(ctx);
  // A sale the platform took whose cursor the store refused is not posted again.
  StoreKeptCursor(ctx, ctx.store.StoreQuery1(), movement_sql::kSaleCursorUpdate, "venda",
                  IntegrationSettings::kUltVenda, ctx.settings.zentrovia_ultvenda);
  ResendOwedClosings(ctx);
  EnviaVendasAtrasadas(ctx);
  // One document per call (drain_s 0) has no next sale to read ahead.
  std::unique_ptr<SalesDrain> drain;
  if (ctx.options.drain_s > 0) drain = std::make_unique<SalesDrain>();
  if (DrainBacklog(ctx, [&] { return EnviaProximaVenda(ctx, drain.get()); }) == 0)
    EnviarVendasCanceladas(ctx);
}

}  // namespace zv
