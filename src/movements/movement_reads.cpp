/*
 * Reads one sale from the store into a MovementDocument. OpenForSale and OpenSaleLines bind the
 * sale (and the start date) and open a statement. ReadSaleHeader takes the number, customer and
 * timestamp from the current line row, and AddDetailLines turns every line row into a detail
 * object and sums the totals. ReadSurchargeAndDiscount must run before AddDetailLines, because the
 * surcharge and additional discount decide how each line is priced. AddTillPayments then builds
 * the payment entries from the till record, capped by the lines total summed before it.
 */
#include "movements/movement_reads.h"

#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "movements/movement_sql.h"
#include "platform/payment_types.h"
#include "store/store_query.h"

namespace zv::movement {

namespace {

// Caps one payment amount: 120 with a cap of 100 gives 100.
Money AtMost(Money value, Money cap) {
  return value > cap ? cap : value;
}

// Any operacao other than kDebito counts as a credit card.
int64_t CardCode(const std::string& operacao) {
  return operacao == kDebito ? payment_type::kDebitCard : payment_type::kCreditCard;
}

const char* CardSuffix(int64_t code) {
  return code == payment_type::kDebitCard ? "-CARTAO DEBITO" : "-CARTAO CREDITO";
}

}  // namespace

void OpenForSale(TStoreQuery& q, const char* statement, int64_t venda) {
  q.ClearSQL();
  q.AddSQL(statement);
  q.ParamByName("venda").AsInteger(venda);
  q.Prepare();
  q.Open();
}

void OpenSaleLines(TStoreQuery& q, const char* statement, int64_t venda, DateTime datainicio) {
  q.ClearSQL();
  q.AddSQL(statement);
  q.ParamByName("venda").AsInteger(venda);
  q.ParamByName("datainicio").AsDate(datainicio);
  q.Prepare();
  q.Open();
}

// Collects the "venda" column of every row, then closes the query; an empty result gives an empty
// list.
std::vector<int64_t> ReadSaleNumbers(TStoreQuery& q) {
  std::vector<int64_t> sales;
  for (; !q.Eof(); q.Next()) sales.push_back(q.FieldByName("venda").AsInteger());
  q.Close();
  return sales;
}

void ReadSaleHeader(const TStoreQuery& lines, MovementDocument& doc) {
  doc.cliente = TrimText(lines.FieldByName("cic").AsString());
  // A "NAO FISCAL" series uses the sale number as the document number; any other uses numerocoo.
  doc.numero = TrimText(lines.FieldByName("numeroserie").AsString() == "NAO FISCAL"
                            ? lines.FieldByName("venda").AsString()
                            : lines.FieldByName("numerocoo").AsString());
  // A line without a time has no timestamp: the sale's day at midnight stands for it.
  doc.datahora = lines.FieldByName("datahora").IsNull() && !lines.FieldByName("data").IsNull()
                     ? lines.FieldByName("data").AsDateTime().Date()
                     : lines.FieldByName("datahora").AsDateTime();
}

// Returns the cancelamento of the last row read, or "" when the statement returned no row.
std::string AddDetailLines(TStoreQuery& lines, MovementDocument& doc) {
  std::string last_cancelamento;
  while (!lines.Eof()) {
    const Money precototal = lines.FieldByName("precototal").AsMoney();
    const Money precoautomatico = lines.FieldByName("precoautomatico").AsMoney();
    Money importe, descuento;
    // A zero total price takes the automatic price with no discount.
    if (precototal.IsZero()) {
      importe = precoautomatico;
    } else if (doc.surcharge > Money() || doc.additional_discount > Money()) {
      // The sale-level amounts are carried in the header; the line shows the list price
      // and its own difference to it.
      importe = precoautomatico;
      // Example: subtotal 9.00 and precoautomatico 10.00 give importe 10.00 and descuento -1.00.
      descuento = lines.FieldByName("subtotal").AsMoney() - precoautomatico;
    } else {
      importe = precototal;
      descuento = lines.FieldByName("desconto").AsMoney();
    }
    auto detalhe = std::make_unique<TJsonDocObject>();
    detalhe->AddString("codigoArticulo", lines.FieldByName("codhashinterno").AsString());
    detalhe->AddString("codigoBarras", lines.FieldByName("codigoproduto").AsString());
    detalhe->AddString("descripcionArticulo", lines.FieldByName("produto").AsString());
    detalhe->AddNumber("cantidad", lines.FieldByName("quantidade").AsMoney());
    detalhe->AddNumber("importeUnitario", lines.FieldByName("precounitario").AsMoney());
    detalhe->AddNumber("importe", importe);
    detalhe->AddNumber("descuento", descuento);
    detalhe->AddNumber("recargo", Money());
    doc.lines_total += importe;
    doc.discount_total += descuento;
    doc.detalles.push_back(std::move(detalhe));
    // The row the dataset rests on after the loop decides the payment statement.
    last_cancelamento = lines.FieldByName("cancelamento").AsString();
    lines.Next();
  }
  return last_cancelamento;
}

void ReadSurchargeAndDiscount(TStoreQuery& q2, const char* surcharge_statement,
                              MovementDocument& doc) {
  // Opening the statement is outside the guard, so a store failure reaches the caller, while a bad
  // value is kept in data_error.
  OpenForSale(q2, surcharge_statement, doc.venda);
  // A second surcharge or delivery line of the same sale is not added.
  ReadGuarded(
      doc, [&] { doc.surcharge = q2.IsEmpty() ? Money() : q2.FieldByName("acressimo").AsMoney(); });

  q2.ClearSQL();
  q2.AddSQL(movement_sql::kAdditionalDiscountStatement);
  q2.ParamByName("venda").AsInteger(doc.venda);
  // The additional discount is read from the sale's XXDESCONTOXX row.
  q2.ParamByName("codigoproduto").AsString("XXDESCONTOXX");
  q2.Prepare();
  q2.Open();
  ReadGuarded(doc, [&] {
    if (!q2.IsEmpty()) doc.additional_discount = q2.FieldByName("desconto").AsMoney();
  });
}

// cap limits each entry on its own; the order of the entries below is also the order of the
// suffixes in canal_descricao.
void AddItemisedPayments(TStoreQuery& row, TStoreQuery& q2, MovementDocument& doc, Money cap) {
  auto append = [&doc](std::unique_ptr<TJsonDocObject> pago, const char* suffix) {
    doc.pagos.push_back(std::move(pago));
    doc.canal_descricao += suffix;
  };

  const Money cheque = row.FieldByName("cheque").AsMoney();
  if (cheque > Money()) append(NewPayment(payment_type::kCheque, AtMost(cheque, cap)), "-CHEQUE");

  const Money valetroca = row.FieldByName("valetroca").AsMoney();
  // An exchange voucher is described with the cash suffix, although it has its own payment code.
  if (valetroca > Money())
    append(NewPayment(payment_type::kExchangeVoucher, AtMost(valetroca, cap)), "-DINHEIRO");

  const Money cartao = row.FieldByName("cartao").AsMoney();
  if (cartao > Money()) {
    OpenForSale(q2, movement_sql::kCardRowsStatement, doc.venda);
    // The rows are read whole first: how many there are decides how they are used.
    struct CardRow {
      std::string operacao, autorizacao, ultimos, bin;
      Money valortotal;
    };
    std::vector<CardRow> cards;
    for (; !q2.Eof(); q2.Next()) {
      cards.push_back({q2.FieldByName("operacao").AsString(),
                       q2.FieldByName("autorizacao").AsString(),
                       q2.FieldByName("ultimosquatrodigitos").AsString(),
                       q2.FieldByName("bin").AsString(), q2.FieldByName("valortotal").AsMoney()});
    }
    // With one card row or none, that row's fields are ignored and the till record's own card
    // fields are used.
    if (cards.size() <= 1) {
      // One card (or none recorded): the till record carries the amount and the card.
      const int64_t code = CardCode(row.FieldByName("operacao").AsString());
      auto pago = NewPayment(code, AtMost(cartao, cap));
      AddCardFields(*pago, row.FieldByName("autorizacao").AsString(),
                    row.FieldByName("ultimosquatrodigitos").AsString(),
                    row.FieldByName("bin").AsString());
      append(std::move(pago), CardSuffix(code));
    } else {
      // Split across cards: each card row is its own payment, capped by the goods alone.
      for (const CardRow& card : cards) {
        const int64_t code = CardCode(card.operacao);
        // Each card row is capped on its own: lines_total 50 and rows of 30 and 60 give payments
        // of 30 and 50.
        auto pago = NewPayment(code, AtMost(card.valortotal, doc.lines_total));
        AddCardFields(*pago, card.autorizacao, card.ultimos, card.bin);
        append(std::move(pago), CardSuffix(code));
      }
    }
  }

  const Money carteiradigital = row.FieldByName("carteiradigital").AsMoney();
  if (carteiradigital > Money())
    append(NewPayment(payment_type::kDigitalWallet, AtMost(carteiradigital, cap)), "-PIX");

  const Money ecommerce = row.FieldByName("ecommerce").AsMoney();
  if (ecommerce > Money()) {
    // An e-commerce order is a delivery-app sale: its channel replaces the in-store one,
    // whatever other entries came before it.
    doc.pagos.push_back(NewPayment(payment_type::kCash, AtMost(ecommerce, cap)));
    doc.canal_descricao = "IFOOD";
    doc.canal = 3;
  }
}

void AddTillPayments(TStoreQuery& q1, TStoreQuery& q2, const char* till_statement,
                     MovementDocument& doc, const CashRule& cash, Money nothing_itemised) {
  OpenForSale(q1, till_statement, doc.venda);
  if (q1.FieldByName("naturezadaoperacao").AsString() != kVendaAVista) {
    AddCash(doc, doc.lines_total + doc.surcharge - doc.additional_discount);
    return;
  }
  // The cap includes the surcharge but does not subtract the additional discount.
  AddItemisedPayments(q1, q2, doc, doc.lines_total + doc.surcharge);
  // The cash rule reads the till row; it adds an entry only when it returns an amount.
  if (const std::optional<Money> importe = cash(q1)) AddCash(doc, *importe);
  // Only when neither itemised entries nor cash were added is nothing_itemised posted, with the
  // sale-level adjustments cleared.
  if (doc.pagos.empty()) AddCashInsteadOfAll(doc, nothing_itemised);
}

}  // namespace zv::movement
