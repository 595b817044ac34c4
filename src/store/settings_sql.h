#pragma once
// The statements of the settings load, kept whole on one line each as the jobs' are.

namespace zv::settings_sql {

// clang-format off
inline constexpr const char* kSettingsQuery =
    "select first 1  p.zentrovia_usuario ,p.zentrovia_senha ,p.zentrovia_url1 as zentrovia_url1,p.zentrovia_url2 as zentrovia_url2,p.zentrovia_url3 as zentrovia_url3,p.zentrovia_idempresa ,coalesce(p.zentrovia_intervalo, 10) as zentrovia_intervalo ,coalesce(p.zentrovia_idlocal, 1) as zentrovia_idlocal ,p.zentrovia_datainicio as zentrovia_datainicio,coalesce(p.zentrovia_ultvenda, 0) as zentrovia_ultvenda ,coalesce(p.zentrovia_ultcancelamento, 0) as zentrovia_ultcancelamento ,coalesce(p.zentrovia_ultcaixa, p.zentrovia_datainicio) as zentrovia_ultcaixa ,coalesce(p.zentrovia_verificapromo, dateadd(-2 hour to current_timestamp)) as zentrovia_verificapromo ,coalesce(p.zentrovia_verificareenvio, dateadd(-1 day  to current_timestamp)) as zentrovia_verificareenvio ,replace(replace(replace(p.cgc, '-', ''),'/',''),'.','') as cnpj from padrao p where p.codigo is not null and coalesce(p.cgc, '') <> '' ";

// The two stamps as the row holds them, NULL included (the load above gives a NULL stamp as a
// moment that moves with the clock): a job done in parts belongs to the stamp as stored.
inline constexpr const char* kStoredStampsQuery =
    "select first 1 p.zentrovia_verificapromo as verificapromo_gravado, p.zentrovia_verificareenvio as verificareenvio_gravado from padrao p where p.codigo is not null and coalesce(p.cgc, '') <> '' ";

inline constexpr const char* kStartDateUpdate =
    "update padrao set zentrovia_datainicio = :zentrovia_datainicio";
// clang-format on

}  // namespace zv::settings_sql
