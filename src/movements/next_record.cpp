#include "movements/next_record.h"

#include <string>
#include <string_view>

#include "movements/movement_sql.h"
#include "store/store_query.h"

namespace zv::next_record {

namespace {

using namespace movement_sql;

// The candidate must be the lowest qualifying record: the cursor only grows, and without an
// ordering Firebird returns the first qualifying row in storage order (index or not), so a
// record stored after a higher-numbered one would be passed over for ever.
const std::string kNextSaleOrdered = std::string(kNextSaleStatement) + " order by v.venda";
const std::string kNextCancellationOrdered =
    std::string(kNextCancellationStatement) + " order by v.codigocancelamento, v.venda";

// Binds the parameters of a next-record statement: the job's cursor (`cursor_param`) and the
// start date.
void Bind(TStoreQuery& q, const char* cursor_param, int64_t cursor, DateTime datainicio) {
  q.ParamByName(cursor_param).AsInteger(cursor);
  q.ParamByName("datainicio").AsDate(datainicio);
}

void Open(TStoreQuery& q, const std::string& statement, const char* cursor_param, int64_t cursor,
          DateTime datainicio) {
  q.ClearSQL();
  q.AddSQL(statement);
  Bind(q, cursor_param, cursor, datainicio);
  q.Prepare();
  q.Open();
}

// `counted` over the rows that `statement` would find (its text from " from " on).
int64_t Count(TStoreQuery& q, std::string_view statement, const char* counted,
              const char* cursor_param, int64_t cursor, DateTime datainicio) {
  q.ClearSQL();
  q.AddSQL("select " + std::string(counted) + " as pendentes" +
           std::string(statement.substr(statement.find(" from "))));
  Bind(q, cursor_param, cursor, datainicio);
  q.Prepare();
  q.Open();
  const int64_t n = q.FieldByName("pendentes").AsInteger();
  q.ClearSQL();
  return n;
}

}  // namespace

int64_t NextSale(TStoreQuery& q, int64_t after, DateTime datainicio) {
  Open(q, kNextSaleOrdered, "zentrovia_ultvenda", after, datainicio);
  return q.FieldByName("venda").AsInteger();
}

Cancellation NextCancellation(TStoreQuery& q, int64_t after, DateTime datainicio) {
  Open(q, kNextCancellationOrdered, "zentrovia_ultcancelamento", after, datainicio);
  Cancellation found;
  found.venda = q.FieldByName("venda").AsInteger();
  if (found.venda > 0) found.codigo = q.FieldByName("codigocancelamento").AsInteger();
  return found;
}

int64_t CountSales(TStoreQuery& q, const IntegrationSettings& s) {
  return Count(q, kNextSaleStatement, "count(distinct v.venda)", "zentrovia_ultvenda",
               s.zentrovia_ultvenda, s.zentrovia_datainicio);
}

int64_t CountCancellations(TStoreQuery& q, const IntegrationSettings& s) {
  return Count(q, kNextCancellationStatement, "count(distinct v.codigocancelamento)",
               "zentrovia_ultcancelamento", s.zentrovia_ultcancelamento, s.zentrovia_datainicio);
}

}  // namespace zv::next_record
