#pragma once
// What the movement jobs read from the store into a movement document: the statements of one
// sale, its header and detail lines, its surcharge and additional discount, and the payments of
// its till record. The sale build (sale_document.h) and the cancellation upload share them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/money.h"
#include "movements/movement_document.h"

namespace zv {

class TStoreQuery;

namespace movement {

// Runs `statement` on q with the sale number bound to `venda`; q rests on its first row.
void OpenForSale(TStoreQuery& q, const char* statement, int64_t venda);
// The same for a line statement, which also takes the start date (`datainicio`).
void OpenSaleLines(TStoreQuery& q, const char* statement, int64_t venda, DateTime datainicio);

// The `venda` of each row of q from where it rests; q is closed afterwards.
std::vector<int64_t> ReadSaleNumbers(TStoreQuery& q);

// From the line row where `lines` rests: the customer tax id, the document number (the sale
// number for a non-fiscal sale, else the fiscal receipt number) and the sale's timestamp.
void ReadSaleHeader(const TStoreQuery& lines, MovementDocument& doc);

// One detail object per remaining row of `lines` (which is left at Eof), by the line rules
// (which take doc.surcharge and doc.additional_discount as read); adds to the lines and
// discount totals. Returns the `cancelamento` text of the last row read ("" when there was
// none).
std::string AddDetailLines(TStoreQuery& lines, MovementDocument& doc);

// The surcharge (from `surcharge_statement`, the sale's or its cancelled rows') and the
// additional discount of doc.venda, read on q2 under ReadGuarded.
void ReadSurchargeAndDiscount(TStoreQuery& q2, const char* surcharge_statement,
                              MovementDocument& doc);

// The itemised payments that sales and cancellations share: cheque, exchange voucher,
// card(s), digital wallet and e-commerce, each at most `cap`. `row` rests on the payment
// row; the card rows are read on `q2`.
void AddItemisedPayments(TStoreQuery& row, TStoreQuery& q2, MovementDocument& doc, Money cap);

// What a till record paid in cash, read from its row: the cash entry's amount, or none.
using CashRule = std::function<std::optional<Money>(const TStoreQuery& row)>;

// The payments of doc.venda from its till record (`till_statement`, run on q1, which ends
// whatever q1 held). A record not paid "Venda a Vista" is one cash entry of the lines total
// plus surcharge minus additional discount. Otherwise the itemised payments (capped by the
// lines total plus surcharge), the cash entry that `cash` gives, and, when the record
// itemises nothing, one cash entry of `nothing_itemised` without the sale-level adjustments.
void AddTillPayments(TStoreQuery& q1, TStoreQuery& q2, const char* till_statement,
                     MovementDocument& doc, const CashRule& cash, Money nothing_itemised);

}  // namespace movement
}  // namespace zv
