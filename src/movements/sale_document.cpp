// The build of one sale's movement document from the store database: the line statement, the
// sale's amounts and cancellation shape, then the detail lines, the payments and the header.

#include "movements/sale_document.h"

#include <optional>
#include <string>

#include "movements/movement_reads.h"
#include "movements/movement_sql.h"
#include "store/store_query.h"

namespace zv {

namespace {

using namespace movement_sql;

// Whether the sale is partly cancelled (more than one distinct `cancelamento`: some lines
// cancelled and some not) and, if so, the amount of its cancelled lines. Runs on q2 and
// leaves it cleared.
void ReadCancellationShape(TStoreQuery& q2, MovementDocument& doc) {
  movement::OpenForSale(q2, kCancellationShapeStatement, doc.venda);
  doc.partial = false;
  if (!q2.Eof()) {
    q2.Next();
    doc.partial = !q2.Eof();
  }
  if (doc.partial) {
    movement::OpenForSale(q2, kPartialCancellationStatement, doc.venda);
    movement::ReadGuarded(
        doc, [&] { doc.partial_total = q2.FieldByName("totalcancelamentoparcial").AsMoney(); });
  }
  q2.ClearSQL();
}

// The cash entry of a sale paid "Venda a Vista": the net cash, plus the cancelled lines of a
// partly cancelled sale, which its till record still counts as paid.
std::optional<Money> SaleCash(const TStoreQuery& row, const MovementDocument& doc) {
  const Money dinheiro = row.FieldByName("dinheiro").AsMoney();
  const Money troco = row.FieldByName("troco").AsMoney();
  if (dinheiro > Money() && !doc.partial) return dinheiro - troco;
  if (dinheiro > Money() && doc.partial) return dinheiro + doc.partial_total - troco;
  if (dinheiro.IsZero() && doc.partial) return doc.partial_total;
  return std::nullopt;
}

}  // namespace

MovementDocument ReadSaleDocument(JobContext& ctx, int64_t venda, SaleWithoutLines without_lines) {
  TStoreQuery& q1 = ctx.store.StoreQuery1();
  TStoreQuery& q2 = ctx.store.StoreQuery2();
  MovementDocument doc;
  doc.venda = venda;

  // The line statement stays open on q1 while the sale's amounts are read on q2: the line
  // rules need them.
  movement::OpenSaleLines(q1, kLineStatement, venda, ctx.settings.zentrovia_datainicio);
  doc.has_lines = !q1.IsEmpty();
  doc.terminal = q1.FieldByName("terminal").AsString();
  movement::ReadGuarded(doc, [&] { movement::ReadSaleHeader(q1, doc); });
  movement::ReadSurchargeAndDiscount(q2, kSurchargeStatement, doc);
  ReadCancellationShape(q2, doc);
  if (!doc.has_lines && without_lines == SaleWithoutLines::LeaveUnbuilt) return doc;

  movement::BuildGuarded(doc, [&] {
    const std::string last_cancelamento = movement::AddDetailLines(q1, doc);
    // A sale cancelled as a whole has its till record moved to the cancelled-till table; a
    // partly cancelled one keeps it in the till table.
    const char* till_statement =
        !last_cancelamento.empty() && !doc.partial ? kCancelledTillStatement : kTillStatement;
    movement::AddTillPayments(
        q1, q2, till_statement, doc, [&](const TStoreQuery& row) { return SaleCash(row, doc); },
        doc.lines_total);
    movement::FinishDocument(doc);
  });
  return doc;
}

}  // namespace zv
