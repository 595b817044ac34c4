#pragma once
// The movement document: one sale of the store as the platform's movements endpoint takes
// it. The document is written by hand as compact JSON: the platform receives its strings
// with "/" escaped and its amounts as exact decimals, which a general JSON library does not
// write.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/money.h"
#include "base/text.h"
#include "jobs/job_context.h"
#include "platform/json_writer.h"

namespace zv {

// A JSON object whose members keep the order in which they were added. Each value is kept
// as its compact JSON text.
class TJsonDocObject {
 public:
  void AddString(std::string_view key, std::string_view value);
  void AddNumber(std::string_view key, Money value);
  void AddInteger(std::string_view key, int64_t value);
  void AddBool(std::string_view key, bool value);
  void AddNull(std::string_view key);
  // value must already be compact JSON.
  void AddRaw(std::string_view key, std::string_view json);
  void AppendTo(std::string& out) const;
  std::string ToJson() const;

 private:
  void AddKey(std::string_view key);
  std::string body_;  // members without the braces
};

// The detail or payment objects of one document; the list owns them.
using TJsonObjectList = std::vector<std::unique_ptr<TJsonDocObject>>;

// Releases every object in index order and empties the list; a second call does nothing.
void FreeJsonArrayObjs(TJsonObjectList& Arr);

// The header of a movement document, members in the platform's order. A DocumentoCliente
// that is blank after trimming is written as null. The objects of both lists stay with the
// caller.
std::string JsonVenda(const std::string& Fecha, const std::string& Numero, Money DescuentoTotal,
                      Money RecargoTotal, const std::string& CodigoMoneda, Money Cotizacion,
                      Money Total, bool Cancelacion, const std::string& DocumentoCliente,
                      int64_t CodigoCanalVenta, const std::string& DescripcionCanalVenta,
                      const TJsonObjectList& Detalles, const TJsonObjectList& Pagos);

// The working state of one document build. A job reads what the document needs from the
// store into it (a data error kept in `data_error`), then builds it; the sales upload, the
// movement resend and the cancellation upload share it.
struct MovementDocument {
  int64_t venda = 0;
  bool has_lines = false;  // the line statement returned a row
  std::string numero;      // document number, trimmed
  std::string cliente;     // customer tax id, trimmed ("" when none)
  DateTime datahora;       // the sale's timestamp (zero when the sale has no line)
  Money lines_total;       // sum of the details' importe
  Money discount_total;    // sum of the details' descuento, then the additional discount
  Money surcharge;         // surcharge or delivery fee
  Money additional_discount;
  bool partial = false;  // some lines cancelled, some not
  Money partial_total;   // amount of the cancelled lines of a partly cancelled sale
  int64_t canal = 1;
  std::string canal_descricao;
  Money total;
  bool cancelacion = false;
  // The till the document is posted to: the sale's first line's ("" when it has none), or
  // kPartialCancellationTill (movements/partial_cancellation.h).
  std::string terminal;
  TJsonObjectList detalles;
  TJsonObjectList pagos;
  // "[" + document + "]" once the build has finished; empty before and after a failed build.
  std::string batch;
  // The first data error met while the document was read or built: the posting job passes
  // the record over with it (PassOverIfUnbuildable), so a value that cannot be read never
  // holds back the records after it.
  std::exception_ptr data_error;

  MovementDocument() = default;
  MovementDocument(MovementDocument&&) = default;
  MovementDocument& operator=(MovementDocument&&) = default;
  ~MovementDocument() { Free(); }
  void Free() {
    FreeJsonArrayObjs(detalles);
    FreeJsonArrayObjs(pagos);
  }
};

// Pieces of the build shared by the jobs that post movement documents.
namespace movement {

inline constexpr const char* kCodigoMoneda = "986";
inline constexpr const char* kVendaAVista = "Venda a Vista";
inline constexpr const char* kDebito = "DÉBITO";

// A payment object with the four members every payment has.
std::unique_ptr<TJsonDocObject> NewPayment(int64_t codigo_tipo_pago, Money importe);

// Adds the card fields of a card entry when the authorization is not empty.
void AddCardFields(TJsonDocObject& pago, const std::string& autorizacao,
                   const std::string& ultimos_digitos, const std::string& bin);

// A cash entry (code 9, "-DINHEIRO") of `importe`.
void AddCash(MovementDocument& doc, Money importe);

// The one cash entry of a till record that itemises nothing: `importe`, and none of the
// sale-level adjustments, which nothing would balance.
void AddCashInsteadOfAll(MovementDocument& doc, Money importe);

// Runs `read` (values taken from the store's rows); a data error of the record is kept in
// doc.data_error (KeepDataError, jobs/job_rules.h), the first one only. Any other error (the
// store went away) goes to the caller.
void ReadGuarded(MovementDocument& doc, const std::function<void()>& read);

// Runs `build` under ReadGuarded, unless a data error is kept already: a document whose values
// could not all be read is not built.
void BuildGuarded(MovementDocument& doc, const std::function<void()>& build);

// The nine-digit number of a partial cancellation: 100000000 plus a draw below 900000000,
// the same for the same sale and first cancellation code on any machine and in any process.
int64_t PartialCancellationNumber(int64_t venda, int64_t primeiro_codigo);

// A substitute for missing last card digits: a pseudo-random integer from 1000 to 9999.
int64_t RandomCardDigits();

// The totals, the channel prefix, the header and the batch text.
void FinishDocument(MovementDocument& doc);

// The posting jobs' guard (BuildOrPassOver, jobs/job_rules.h) over a document read and built:
// with a data error kept, the batch is left empty, the detail and payment objects are freed
// and the error is logged with `error_prefix` ("Erro: ", "Erro Reenvio Venda: "), and the call
// answers true (the record is passed over).
bool PassOverIfUnbuildable(JobContext& ctx, MovementDocument& doc, const std::string& error_prefix);

// Posts doc.batch to doc.terminal's movements endpoint.
TZentrovRetornos PostDocument(JobContext& ctx, const MovementDocument& doc);

}  // namespace movement

}  // namespace zv
