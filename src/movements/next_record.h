#pragma once
// The next-record statements of the two uploads: the lowest sale above the sales cursor, the
// lowest cancellation code above the cancellation cursor, and the count of what waits, each
// with the conditions of its statement (movement_sql.h).

#include <cstdint>

#include "base/datetime.h"
#include "base/integration_settings.h"

namespace zv {

class TStoreQuery;

namespace next_record {

// The lowest sale above `after`, on or after `datainicio`, waiting to be sent (0: none). Runs
// on q, which rests on its row afterwards.
int64_t NextSale(TStoreQuery& q, int64_t after, DateTime datainicio);

// The lowest cancellation code above `after`, on or after `datainicio`, and a sale that has a
// row at it (venda 0: none). Runs on q, which rests on its row afterwards.
struct Cancellation {
  int64_t venda = 0;
  int64_t codigo = 0;
};
Cancellation NextCancellation(TStoreQuery& q, int64_t after, DateTime datainicio);

// What the uploads have still to send above the cursors of `s`: the sales, and the
// cancellation codes. Runs on q.
int64_t CountSales(TStoreQuery& q, const IntegrationSettings& s);
int64_t CountCancellations(TStoreQuery& q, const IntegrationSettings& s);

}  // namespace next_record
}  // namespace zv
