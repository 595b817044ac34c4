// IniConn and GetCredenciaisZentrovia: the store connection of the service and the
// integration settings read from its `padrao` row.

#include "store/store_settings.h"

#include "base/errors.h"
#include "base/log_texts.h"
#include "store/settings_sql.h"

namespace zv {

// The two queries run in turn on the same q: ClearSQL on the second one ends the first cursor, so
// every field of the settings row must be read before it.
void ReadSettingsRow(TStoreQuery& q, IntegrationSettings& s) {
  q.ClearSQL();
  q.AddSQL(settings_sql::kSettingsQuery);
  q.Open();
  // Each value replaces the one in memory as soon as it is read.
  s.zentrovia_ultvenda = q.FieldByName(IntegrationSettings::kUltVenda).AsInteger();
  s.zentrovia_ultcaixa = q.FieldByName(IntegrationSettings::kUltCaixa).AsDateTime();
  s.zentrovia_verificapromo = q.FieldByName(IntegrationSettings::kVerificaPromo).AsDateTime();
  s.zentrovia_verificareenvio = q.FieldByName(IntegrationSettings::kVerificaReenvio).AsDateTime();
  s.zentrovia_ultcancelamento = q.FieldByName(IntegrationSettings::kUltCancelamento).AsInteger();
  s.zentrovia_url1 = q.FieldByName("zentrovia_url1").AsString();
  s.zentrovia_url2 = q.FieldByName("zentrovia_url2").AsString();
  s.zentrovia_url3 = q.FieldByName("zentrovia_url3").AsString();
  s.zentrovia_intervalo = q.FieldByName("zentrovia_intervalo").AsInteger();
  s.zentrovia_usuario = q.FieldByName("zentrovia_usuario").AsString();
  s.zentrovia_senha = q.FieldByName("zentrovia_senha").AsString();
  s.zentrovia_idempresa = q.FieldByName("zentrovia_idempresa").AsString();
  s.zentrovia_idlocal = q.FieldByName("zentrovia_idlocal").AsString();
  s.zentrovia_datainicio = q.FieldByName(IntegrationSettings::kDataInicio).AsDateTime();
  s.cnpj = q.FieldByName("cnpj").AsString();

  q.ClearSQL();
  q.AddSQL(settings_sql::kStoredStampsQuery);
  q.Open();
  // A NULL stamp becomes nullopt, so a stamp never stored stays distinct from a stored date.
  const auto stored = [&](const char* name) -> std::optional<DateTime> {
    const TStoreField& f = q.FieldByName(name);
    if (f.IsNull()) return std::nullopt;
    return f.AsDateTime();
  };
  s.verificapromo_stored = stored("verificapromo_gravado");
  s.verificareenvio_stored = stored("verificareenvio_gravado");
}

// Moves back two calendar months using DateTime::AddMonths.
DateTime StartDateFloor(DateTime today) {
  return today.AddMonths(-2);
}

void GetCredenciaisZentrovia(TStoreSession& store, IntegrationSettings& s, IZentroviaTimer& timer,
                             const IClock& clock, const LogSink& log) {
  // The timer stays off for the whole read and comes back on at the end on both the success and
  // the failure path, because the catch takes every std::exception.
  timer.Disable();
  // Stays null when Reopen or StoreQuery1 throws, so the catch clears the query only once it was
  // reached.
  TStoreQuery* q = nullptr;
  try {
    store.Reopen();
    q = &store.StoreQuery1();
    ReadSettingsRow(*q, s);

    const DateTime limit = StartDateFloor(clock.Today());
    // Only raises the start date to the limit; a later date is left as read, and s is changed
    // before the store, so a failed update still leaves the raised date in memory.
    if (s.zentrovia_datainicio < limit) {
      s.zentrovia_datainicio = limit;
      q->ClearSQL();
      q->AddSQL(settings_sql::kStartDateUpdate);
      q->ParamByName("zentrovia_datainicio").AsDate(s.zentrovia_datainicio);
      q->Prepare();
      q->ExecSQL();
      log(log_text::kStartDateAdjusted);
    }
    // Gives the prepared statement back, so StoreQuery1 holds no statement for the next job.
    q->ClearSQL();
  } catch (const std::exception&) {
    if (q) q->ClearSQL();
    log(log_text::kSettingsFailed);
  }
  timer.Enable();
}

}  // namespace zv
