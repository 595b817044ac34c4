#pragma once
// The daily closing document: one till's totals of one day, as the platform's closing
// endpoint takes them. Written by concatenation, with the platform's own spacing.

#include <cstdint>
#include <optional>
#include <string>

#include "base/datetime.h"
#include "base/money.h"
#include "jobs/closings_counted.h"
#include "store/store_query.h"

namespace zv {

// VALOR and QUANTIDADE of one closing statement's row.
struct ClosingTotals {
  Money valor;
  int64_t quantidade = 0;
};

// Runs one closing statement on q with the day bound as a date to `day_param` and, when
// given, TERMINAL bound as an integer; VALOR (NULL reads 0) and QUANTIDADE of its row, or
// nothing without a row. q is closed afterwards.
std::optional<ClosingTotals> OpenClosingTotals(TStoreQuery& q, const char* statement,
                                               const char* day_param, DateTime day,
                                               const int64_t* till);

// One till's figures on `day` from its uncancelled rows (`net`, `sales`): the cancelled rows of
// its partly cancelled sales stay in its net sales (the "9999" document takes them off once for
// the whole day), and its wholly cancelled sales are read with `cancellation_statement`, whose
// day parameter is `day_param`. q is closed afterwards.
ClosingFigures TillFigures(TStoreQuery& q, const char* cancellation_statement,
                           const char* day_param, DateTime day, int64_t till, Money net,
                           int64_t sales);

// The till's document of those figures.
std::string ClosingDocument(const ClosingFigures& f, DateTime fechaVentas);

// [{"montoVentaLiquida": 512.40, "montoCancelaciones": 12.00, "cantidadMovimientos": 87,
//   "fechaVentas": "2026-12-05", "cantidadCancelaciones": 2 }] on one line.
std::string ClosingDocument(Money montoVentaLiquida, Money montoCancelaciones,
                            int64_t cantidadMovimientos, DateTime fechaVentas,
                            int64_t cantidadCancelaciones);

// The "9999" document: the day's partial cancellations taken off the net sales and counted as
// cancellations; no movements, written "0 ," as the platform has always received it.
std::string PartialCancellationDocument(Money partial, int64_t count, DateTime fechaVentas);

}  // namespace zv
