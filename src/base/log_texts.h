#pragma once
// The texts of Zentrovia.log, each once: the code that writes a line and the explanations
// that -STATUS gives for it (service/log_explanations.cpp) both take it from here, so a line
// cannot change without its explanation seeing it. The README's "Reading the log" table is
// kept in step with the explanations by a test.
//
// A document's line is its tag, its key, "]" and the platform's answer ("Ok:" and the batch,
// or the platform's text): "[Venda= 5001]Ok:123".

#include <cstdint>
#include <string>
#include <string_view>

#include "base/timing.h"

namespace zv::log_text {

// The tags that open a document's line.
inline constexpr char kSaleTag[] = "[Venda= ";
inline constexpr char kTotalCancellationTag[] = "[CancT= ";
inline constexpr char kPartialCancellationTag[] = "[CancP= ";
inline constexpr char kResendSaleTag[] = "[REENVIO-VENDA= ";
inline constexpr char kClosingTag[] = "[F.Dia- ";
inline constexpr char kPartialClosingTag[] = "[F.Parc- ";
inline constexpr char kClosingResendTag[] = "[REENVIO-CAIXA:";
inline constexpr char kPartialClosingResendTag[] = "[REENVIO-CAIXA-PARC.:";
// A cancellation code's own lines (nothing posted for it).
inline constexpr char kCancellationCodeTag[] = "[Canc= ";
// The resend poll's end, and the promotion import's lines (rejections, then promotions).
inline constexpr char kResendPollTag[] = "[R: ";
inline constexpr char kPromotionRejectionTag[] = "[R- ";
inline constexpr char kPromotionImportTag[] = "[P- ";

// What follows a tag and its key on the lines that are no answer of the platform.
inline constexpr char kResendSaleBeforeStart[] = "]Venda anterior à data de início; não reenviada";
inline constexpr char kNothingCancelledHead[] = "]Venda ";
inline constexpr char kNothingCancelledTail[] = " sem item cancelado neste código; nada enviado";
inline constexpr char kNumberGivenUpHead[] = "]Número pulado pelo cursor";
inline constexpr char kResendPollDone[] = "]Renvios enviados com sucesso";
inline constexpr char kPromotionsRejected[] = "]Ok:Promos Zentrovia rejeitadas com sucesso";
inline constexpr char kPromotionsImported[] = "]Ok:Promos Zentrovia atualizadas com sucesso";
// The resend poll's answer could not be read.
inline constexpr char kResendListUnreadable[] = "Error on parse \"Reenvios\".";

// "]Número pulado pelo cursor e não gravado no banco em 24 horas; não será mais procurado",
// after `hold_seconds` without the row.
inline std::string NumberGivenUp(int64_t hold_seconds) {
  return std::string(kNumberGivenUpHead) + " e não gravado no banco em " +
         std::to_string(hold_seconds / 3600) + " horas; não será mais procurado";
}

// "[Venda= 101-164, 170]Números pulados pelo cursor sem serem lembrados; não serão enviados":
// a cursor move that passed more numbers than are remembered.
inline constexpr char kNumbersNotRemembered[] =
    "]Números pulados pelo cursor sem serem lembrados; não serão enviados";

// The first line of an error a job logs and goes on from ("<prefix><kind>"), then
// "Mensagem: <message>".
inline constexpr char kErrorPrefix[] = "Erro: ";
inline constexpr char kResendSaleErrorPrefix[] = "Erro Reenvio Venda: ";
// The closing resend's three error lines begin alike.
inline constexpr char kClosingResendErrorHead[] = "Erro Reenvio Caixa";
inline constexpr char kClosingResendErrorPrefix[] = "Erro Reenvio Caixa: ";
inline constexpr char kClosingResendTotalErrorPrefix[] = "Erro Reenvio Caixa Total: ";
inline constexpr char kClosingResendPartialErrorPrefix[] = "Erro Reenvio Caixa Parcial: ";
inline constexpr char kMovementsRequestErrorPrefix[] = "Erro Verifica Reenvio Movimentos: ";
inline constexpr char kClosingsRequestErrorPrefix[] = "Erro Verifica Reenvio Cierres Diarios: ";
inline constexpr char kPromotionRejectionErrorPrefix[] = "Erro RejeitaPromo: ";
static_assert(
    std::string_view(kClosingResendErrorPrefix).starts_with(kClosingResendErrorHead) &&
    std::string_view(kClosingResendTotalErrorPrefix).starts_with(kClosingResendErrorHead) &&
    std::string_view(kClosingResendPartialErrorPrefix).starts_with(kClosingResendErrorHead));
inline constexpr char kPromotionErrorPrefix[] = "Erro AtualizaPromo: ";
inline constexpr char kMessagePrefix[] = "Mensagem: ";

// The cycle's lines.
inline constexpr char kTimerError[] = "ERRO no Timer: ";  // then "<kind> - <message>"
inline constexpr char kInternetDown[] = "Falha na conexão de internet.";
inline constexpr char kDbDisconnected[] = "DB: desconectado -> IniConn";
inline constexpr char kStoreConnectFailed[] = "Falha na conexão com o banco de dados do Quelmara";
inline constexpr char kJobIncompleteMiddle[] = " terminou sem gravar ";
// A backlog: the uploads stopped at their drain bound with documents waiting, and the cycles
// follow each other without the interval until none waits.
inline constexpr char kBacklogDraining[] =
    "Documentos aguardando envio: ciclos seguidos, sem intervalo, até a fila esvaziar";
inline constexpr char kBacklogDrained[] =
    "Fila de documentos esvaziada; ciclos no intervalo normal";
// "Tarefa <job> adiada até <time> (falha N): <error>"
inline constexpr char kJobRetryHead[] = "Tarefa ";
inline constexpr char kJobRetryMiddle[] = " adiada até ";
inline constexpr char kFailureHead[] = " (falha ";

// "Entrando em pausa por 15 minutos (internet)."
inline std::string InternetPause() {
  return "Entrando em pausa por " + std::to_string(timing::kLongPauseSeconds / 60) +
         " minutos (internet).";
}

// "Rede/DNS falhou (12007). Pausando por 15 minutos."
inline constexpr char kDnsPauseHead[] = "Rede/DNS falhou (12007).";
inline std::string DnsPause() {
  return std::string(kDnsPauseHead) + " Pausando por " +
         std::to_string(timing::kLongPauseSeconds / 60) + " minutos.";
}

// A rotation that failed: "Log não renomeado (Zentrovia.log -> Zentrovia.1.log: <why>); as
// linhas seguem no arquivo atual e a renomeação é tentada de novo a cada linha".
inline constexpr char kLogNotRenamedHead[] = "Log não renomeado (";
inline std::string LogNotRenamed(const std::string& from, const std::string& to,
                                 const std::string& why) {
  return kLogNotRenamedHead + from + " -> " + to + ": " + why +
         "); as linhas seguem no arquivo atual e a renomeação é tentada de novo a cada linha";
}

// The service's start: "Serviço iniciado. Primeiro ciclo do Zentrovia em 3 minutos. <version>"
// with the default first cycle; in whole minutes where the delay is some, else in seconds.
inline constexpr char kServiceStartedHead[] = "Serviço iniciado";
inline std::string ServiceStarted(int first_cycle_seconds = timing::kFirstCycleSeconds) {
  const bool minutes = first_cycle_seconds % 60 == 0;
  const int n = minutes ? first_cycle_seconds / 60 : first_cycle_seconds;
  const char* unit =
      minutes ? (n == 1 ? " minuto. " : " minutos. ") : (n == 1 ? " segundo. " : " segundos. ");
  return std::string(kServiceStartedHead) + ". Primeiro ciclo do Zentrovia em " +
         std::to_string(n) + unit;
}

// The settings load.
inline constexpr char kSettingsFailed[] =
    "Falha ao tentar recuperar os dados da Zentrovia do banco do Quelmara";
inline constexpr char kStartDateAdjusted[] =
    "Ajuste na data de inicio Zentrovia no banco do Quelmara";

// The service's other lifecycle lines.
inline constexpr char kServiceCreated[] = "Serviço criado";
inline constexpr char kServiceDestroyed[] = "Serviço encerrado";
inline constexpr char kInstalling[] = "Iniciando instalação do serviço";
inline constexpr char kInstalled[] = "Serviço instalado com sucesso";
inline constexpr char kUninstalling[] = "Iniciando desinstalação do serviço";
inline constexpr char kUninstalled[] = "Serviço desinstalado com sucesso";
inline constexpr char kServiceExecuted[] = "Serviço executado";
inline constexpr char kServicePaused[] = "Serviço pausado";
inline constexpr char kServiceContinued[] = "Serviço despausado";
inline constexpr char kServiceFinished[] = "Serviço finalizado";
inline constexpr char kServiceStopped[] = "Serviço parado";

// "Ciclo travado há mais de 600 s em <job>: o processo será encerrado para ser reiniciado"
inline constexpr char kCycleStuckHead[] = "Ciclo travado há mais de ";
inline std::string CycleStuck(int ceiling_s, const std::string& what) {
  return kCycleStuckHead + std::to_string(ceiling_s) + " s em " + what +
         ": o processo será encerrado para ser reiniciado";
}

// "Reenvio do fechamento de caixa <day> (caixa <till>) adiado até <time> (falha N): <error>"
inline constexpr char kOwedClosingHead[] = "Reenvio do fechamento de caixa ";
inline constexpr char kOwedClosingMiddle[] = " adiado até ";
inline std::string OwedClosingRetry(const std::string& day, const std::string& till,
                                    const std::string& when, int failures,
                                    const std::string& error) {
  return kOwedClosingHead + day + " (caixa " + till + ")" + kOwedClosingMiddle + when +
         kFailureHead + std::to_string(failures) + "): " + error;
}

// "Arquivo de estado Zentrovia.state ignorado: <why>; o serviço começa sem ele"
inline constexpr char kStateIgnoredHead[] = "Arquivo de estado ";
inline std::string StateIgnored(const std::string& file, const std::string& why) {
  return kStateIgnoredHead + file + " ignorado: " + why + "; o serviço começa sem ele";
}

// "The store database did not answer for 120 s (running a statement); the connection was
// cut": a store call past its deadline, the text of its EDatabaseError.
inline constexpr char kStoreSilentHead[] = "The store database did not answer for ";
inline std::string StoreSilent(const std::string& seconds, const char* what) {
  return kStoreSilentHead + seconds + " s (" + what + "); the connection was cut";
}

// The error of an attach to a store database that its administrator shut down for
// maintenance (gfix -shut): the attachment is given back at once. The connect step logs it
// before its failure line.
inline constexpr char kStoreShutDownHead[] = "The store database is shut down for maintenance";
inline std::string StoreInShutdown(int mode) {
  static const char* const kModes[] = {"online", "multi-user", "single-user", "full"};
  const char* name = mode >= 0 && mode <= 3 ? kModes[mode] : "unknown";
  return std::string(kStoreShutDownHead) + " (" + name +
         " shutdown); the service let its connection go and tries again at the next cycle";
}

// The first words of the error of a Firebird client library that cannot be loaded; the
// library's name, each place it was looked for with the system's reason, and what to install
// follow. The connect step logs it before its failure line.
inline constexpr char kClientLibraryMissing[] = "The Firebird client library could not be loaded:";

}  // namespace zv::log_text
