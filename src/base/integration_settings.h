#pragma once
// The platform account and every cursor of the service, read from the store's `padrao` row.
// Each member is named after its column alias in the settings query; a cursor's name, as the
// job report, the log and -STATUS give it, stands beside its field.

#include <cstdint>
#include <optional>
#include <string>

#include "base/datetime.h"

namespace zv {

struct IntegrationSettings {
  std::string zentrovia_usuario;
  std::string zentrovia_senha;
  std::string zentrovia_url1;
  std::string zentrovia_url2;
  std::string zentrovia_url3;
  std::string zentrovia_idempresa;
  int64_t zentrovia_intervalo = 0;
  std::string zentrovia_idlocal;
  DateTime zentrovia_datainicio;
  static constexpr char kDataInicio[] = "zentrovia_datainicio";
  int64_t zentrovia_ultvenda = 0;
  static constexpr char kUltVenda[] = "zentrovia_ultvenda";
  int64_t zentrovia_ultcancelamento = 0;
  static constexpr char kUltCancelamento[] = "zentrovia_ultcancelamento";
  DateTime zentrovia_ultcaixa;
  static constexpr char kUltCaixa[] = "zentrovia_ultcaixa";
  DateTime zentrovia_verificapromo;
  static constexpr char kVerificaPromo[] = "zentrovia_verificapromo";
  DateTime zentrovia_verificareenvio;
  static constexpr char kVerificaReenvio[] = "zentrovia_verificareenvio";
  // The two stamps as the row holds them, nullopt for NULL (a fresh installation), where the
  // values above stand in for NULL with a time that moves at every read: a job done in parts
  // ties its progress to these.
  std::optional<DateTime> verificapromo_stored;
  std::optional<DateTime> verificareenvio_stored;
  std::string cnpj;
};

}  // namespace zv
