/*
 * Reads one till's closing totals for a day from the store and writes them as the platform's
 * closing JSON. TillFigures runs two closing statements through OpenClosingTotals on the same
 * query object and adds their rows to the uncancelled net and sale count the caller passes in.
 * ClosingDocument then concatenates those figures into a one-element array. A statement without a
 * row counts as zero totals.
 */
#include "closings/closing_document.h"

#include <cstdio>

#include "closings/closings_sql.h"

namespace zv {

namespace {

std::string IsoDate(DateTime day) {
  const DateParts p = day.Parts();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

}  // namespace

ClosingFigures TillFigures(TStoreQuery& q, const char* cancellation_statement,
                           const char* day_param, DateTime day, int64_t till, Money net,
                           int64_t sales) {
  // Partial totals are always bound to DATACAIXA, whatever day_param the cancellation statement
  // uses. Both calls reuse q, which each call leaves closed.
  const ClosingTotals partial =
      OpenClosingTotals(q, closings_sql::kClosingTillPartialStatement, "DATACAIXA", day, &till)
          .value_or(ClosingTotals{});
  const ClosingTotals cancelled =
      OpenClosingTotals(q, cancellation_statement, day_param, day, &till).value_or(ClosingTotals{});
  // Example: net 500.00 and 85 sales, a partial VALOR of 12.40, and cancelled rows totalling 12.00
  // over 2 sales give net 512.40, cancelled 12.00, 87 movements and 2 cancellations.
  return {net + partial.valor, cancelled.valor, sales + cancelled.quantidade, cancelled.quantidade};
}

std::string ClosingDocument(const ClosingFigures& f, DateTime fechaVentas) {
  return ClosingDocument(f.net, f.cancelled, f.movements, fechaVentas, f.cancellations);
}

std::optional<ClosingTotals> OpenClosingTotals(TStoreQuery& q, const char* statement,
                                               const char* day_param, DateTime day,
                                               const int64_t* till) {
  // The query is reused across calls, so the previous statement's text is cleared before the new
  // one is added.
  q.ClearSQL();
  q.AddSQL(statement);
  q.ParamByName(day_param).AsDate(day);
  // A null till binds no TERMINAL parameter.
  if (till) q.ParamByName("TERMINAL").AsInteger(*till);
  q.Prepare();
  q.Open();
  std::optional<ClosingTotals> t;
  // Only the first row is read.
  if (!q.Eof())
    t = ClosingTotals{q.FieldByName("VALOR").AsMoney(), q.FieldByName("QUANTIDADE").AsInteger()};
  q.Close();
  return t;
}

std::string ClosingDocument(Money montoVentaLiquida, Money montoCancelaciones,
                            int64_t cantidadMovimientos, DateTime fechaVentas,
                            int64_t cantidadCancelaciones) {
  // The money values go out unquoted with two decimals and the date quoted. The field order and
  // the spacing, including the space before "}]", are written exactly as the platform takes them.
  return "[{\"montoVentaLiquida\": " + montoVentaLiquida.ToFixed2() +
         ", \"montoCancelaciones\": " + montoCancelaciones.ToFixed2() +
         ", \"cantidadMovimientos\": " + std::to_string(cantidadMovimientos) +
         ", \"fechaVentas\": \"" + IsoDate(fechaVentas) +
         "\", \"cantidadCancelaciones\": " + std::to_string(cantidadCancelaciones) + " }]";
}

std::string PartialCancellationDocument(Money partial, int64_t count, DateTime fechaVentas) {
  // The partial amount appears twice: negated as net sales and as it is as cancellations. A
  // partial of 12.40 over 3 items gives net -12.40 and cancellations 12.40 with count 3.
  return "[{\"montoVentaLiquida\": " + (-partial).ToFixed2() +
         ", \"montoCancelaciones\": " + partial.ToFixed2() +
         ", \"cantidadMovimientos\": 0 , \"fechaVentas\": \"" + IsoDate(fechaVentas) +
         "\", \"cantidadCancelaciones\": " + std::to_string(count) + " }]";
}

}  // namespace zv
