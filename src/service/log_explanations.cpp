/*
 * Matches log lines against a fixed table of explanations and then digests a whole log into its
 * problems. Each table entry carries an id, a README cell, a sample line, a sample next line, a
 * problem flag, an explanation and a matcher. The matcher sees a LogLineContext, which holds the
 * line with its previous and next lines. ExplainLogLine returns the first entry whose matcher
 * accepts, so the table's order is its precedence: narrow entries stand before the broad ones that
 * would also match. DigestLog walks the entries in order, asking ExplainLogLine about each one. It
 * tracks the backlog drain and the last accepted document, groups problem lines by explanation and
 * sorts the groups newest first.
 */
#include "service/log_explanations.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "base/log_texts.h"

namespace zv {

namespace {

namespace lt = log_text;

// substr clamps to the string's size, so a string shorter than the prefix compares unequal instead
// of throwing; an empty prefix matches every string.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
// An empty part is found in every string, even an empty one.
bool Has(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The upload tags of the log: "[Venda= 5001]" and its kin, then the answer's text.
constexpr std::string_view kDocumentTags[] = {lt::kSaleTag,
                                              lt::kTotalCancellationTag,
                                              lt::kPartialCancellationTag,
                                              lt::kResendSaleTag,
                                              lt::kClosingTag,
                                              lt::kPartialClosingTag,
                                              lt::kClosingResendTag,
                                              lt::kPartialClosingResendTag};

// The tag of a document line ("" when it is none) and the text after it.
std::string_view DocumentTag(std::string_view message, std::string_view* text = nullptr) {
  // Tags are tried in kDocumentTags' order and the first one that prefixes the message decides.
  for (std::string_view tag : kDocumentTags) {
    if (!StartsWith(message, tag)) continue;
    // The text starts after the first ']' of the message, so "[Venda= 5001]Ok:123" gives the sale
    // tag and the text "Ok:123".
    const size_t close = message.find(']');
    // A message that starts with a tag but has no ']' counts as untagged, and no later tag is
    // tried for it.
    if (close == std::string_view::npos) return {};
    if (text) *text = message.substr(close + 1);
    return tag;
  }
  return {};
}

// True only for a document line whose tag is one of the given tags and whose answer text begins
// "Ok:". For example, "[CancP= 482913657]Ok:125" passes with the two cancellation tags but fails
// with the sale tag alone.
bool TaggedOk(const LogLineContext& l, std::initializer_list<std::string_view> tags) {
  std::string_view text;
  const std::string_view tag = DocumentTag(l.message, &text);
  return !tag.empty() && StartsWith(text, "Ok:") &&
         std::find(tags.begin(), tags.end(), tag) != tags.end();
}

const std::string kRestError = std::string(lt::kTimerError) + "ERESTException - ";
const std::string kUnreachable = kRestError + "REST request failed: ";

// A document line whose answer was no verdict: the cycle's error line repeats its text.
bool TaggedWithoutVerdict(const LogLineContext& l) {
  // An Ok answer is a verdict, so only tagged lines with another text go on to the check of the
  // next line.
  std::string_view text;
  if (DocumentTag(l.message, &text).empty() || StartsWith(text, "Ok:")) return false;
  // The next line must equal the REST error line built from this line's text, exactly. "[Venda=
  // 5001]Usuário e/ou senha inválidos" qualifies only when the next line is the timer error
  // prefix, then "ERESTException - Usuário e/ou senha inválidos".
  return l.next == kRestError + std::string(text);
}

// True when the message begins with either error prefix and the error kind right after that prefix
// is EConversionError or EArgumentOutOfRangeException. The first prefix that matches decides the
// result.
bool CannotBeBuilt(std::string_view message) {
  for (std::string_view prefix : {lt::kErrorPrefix, lt::kResendSaleErrorPrefix}) {
    if (StartsWith(message, prefix)) {
      const std::string_view kind = message.substr(prefix.size());
      return StartsWith(kind, "EConversionError") ||
             StartsWith(kind, "EArgumentOutOfRangeException");
    }
  }
  return false;
}

// A local string_view alias, so TimerError and the other-error matcher can concatenate and compare
// without naming the lt namespace.
constexpr std::string_view kTimerError = lt::kTimerError;

// The cycle's error line of one kind of error: "ERRO no Timer: <kind> - ".
std::string TimerError(std::string_view kind) {
  // For example, TimerError("EDatabaseError") builds the timer error prefix followed by
  // "EDatabaseError - ", which the store and log matchers use as a prefix.
  return std::string(kTimerError) + std::string(kind) + " - ";
}

// The code, such as "(12007)", may appear anywhere after the unreachable prefix. The line must
// still begin with that prefix, so a code inside another error line does not count.
bool Unreachable(const LogLineContext& l, std::string_view code) {
  return StartsWith(l.message, kUnreachable) && Has(l.message, code);
}

// The "line" cells of the README's table.
constexpr const char* kRowSaleOk = "`[Venda= 5001]Ok:123`";
// Several entries share one cell. kRowUnreachable serves all five unreachable-platform entries and
// the DNS pause, and kRowNoVerdict serves three entries.
constexpr const char* kRowRefused =
    "a document, then `[Venda= 5001]Artigo não encontrado` (or another text of the platform's "
    "error list)";
constexpr const char* kRowCannotBuild =
    "an empty line, `Erro: EConversionError` / `Mensagem: ...`, then `[Venda= 5001]...`";
constexpr const char* kRowNoVerdict =
    "`[Venda= 5001]Usuário e/ou senha inválidos`, then `ERRO no Timer: ERESTException - "
    "Usuário e/ou senha inválidos`";
constexpr const char* kRowCancellationOk = "`[CancT= 5001]Ok:124` / `[CancP= 482913657]Ok:125`";
constexpr const char* kRowResendSale = "`[REENVIO-VENDA= 5001]Ok:126`";
constexpr const char* kRowClosing =
    "`[F.Dia- 05/12/2026]Ok:130` (one per till), `[F.Parc- 05/12/2026]Ok:131`";
constexpr const char* kRowClosingResend =
    "`[REENVIO-CAIXA:05/12/2026]Ok:132`, `[REENVIO-CAIXA-PARC.:05/12/2026]Ok:133`";
constexpr const char* kRowPromotions = "`[R- 10/12/2026]Ok:...`, `[P- 10/12/2026]Ok:...`";
constexpr const char* kRowUnreachable =
    "`ERRO no Timer: ERESTException - REST request failed: Error sending data: (12029) ...`";
constexpr const char* kRowStore = "`ERRO no Timer: EDatabaseError - ...`";
constexpr const char* kRowStoreConnect = "`Falha na conexão com o banco de dados do Quelmara`";
constexpr const char* kRowClientLibrary =
    "`The Firebird client library could not be loaded: fbclient.dll (...): install the 64-bit "
    "Firebird client ...`, then `Falha na conexão com o banco de dados do Quelmara`";
constexpr const char* kRowStoreShutDown =
    "`The store database is shut down for maintenance (single-user shutdown); ...`";
constexpr const char* kRowLogWrite = "`ERRO no Timer: EInOutError - I/O error 28: ...`";
constexpr const char* kRowLogNotRenamed =
    "`Log não renomeado (Zentrovia.log -> Zentrovia.1.log: ...); as linhas seguem no arquivo "
    "atual e a renomeação é tentada de novo a cada linha`";
constexpr const char* kRowOtherError = "`ERRO no Timer: <kind> - <message>` (any other kind)";
constexpr const char* kRowNothingCancelled =
    "`[Canc= 41]Venda 60 sem item cancelado neste código; nada enviado`";
constexpr const char* kRowResendPoll = "`[R: 10/12/2026]Renvios enviados com sucesso`";
constexpr const char* kRowRetry =
    "`ERRO no Timer: ...`, then `Tarefa FechamentoCaixaZentrovia adiada até 10/12/2026 14:06:00 "
    "(falha 2): ERESTException - HTTP/1.1 503 Service Unavailable`";
constexpr const char* kRowOutOfMemory =
    "`ERRO no Timer: EOutOfMemory - Out of memory (std::bad_alloc)`";
constexpr const char* kRowStoreDeadline =
    "`ERRO no Timer: EDatabaseError - The store database did not answer for 120 s (running a "
    "statement); the connection was cut`";
constexpr const char* kRowCycleStuck =
    "`Ciclo travado há mais de 600 s em EnviarVendasZentrovia: o processo será encerrado para "
    "ser reiniciado`";
constexpr const char* kRowOwedClosing =
    "`Reenvio do fechamento de caixa 07/12/2026 (caixa 2) adiado até 10/12/2026 14:06:00 "
    "(falha 2): ERESTException - HTTP/1.1 503 Service Unavailable`";
constexpr const char* kRowNumberGivenUp =
    "`[Venda= 1001]Número pulado pelo cursor e não gravado no banco em 24 horas; não será mais "
    "procurado` (or `[Canc= 41]...`)";
constexpr const char* kRowStateIgnored =
    "`Arquivo de estado Zentrovia.state ignorado: ...; o serviço começa sem ele`";
constexpr const char* kRowBacklog =
    "`Documentos aguardando envio: ciclos seguidos, sem intervalo, até a fila esvaziar` / `Fila "
    "de documentos esvaziada; ciclos no intervalo normal`";
constexpr const char* kRowProbe =
    "`Falha na conexão de internet.` / `Entrando em pausa por 15 minutos (internet).`";

}  // namespace

// The table is a function-local static, built once on first call; C++ makes that first
// initialisation thread-safe. The pointers returned by ExplainLogLine therefore stay valid for the
// whole program. Only document-without-verdict fills the sample next line.
const std::vector<LogExplanation>& LogExplanations() {
  using L = const LogLineContext&;
  static const std::vector<LogExplanation> table = {
      {"sale-accepted", kRowSaleOk, "[Venda= 5001]Ok:123", "", false,
       "The platform accepted the sale; the sales cursor moved past it.",
       [](L l) { return TaggedOk(l, {lt::kSaleTag}); }},
      {"cancellation-accepted", kRowCancellationOk, "[CancT= 5001]Ok:124", "", false,
       "The platform accepted the cancellation; the cancellation cursor moved past it.",
       [](L l) {
         // Both total and partial cancellations count as accepted; any other answer text falls
         // through to the later document entries.
         return TaggedOk(l, {lt::kTotalCancellationTag, lt::kPartialCancellationTag});
       }},
      {"cancellation-nothing-to-post", kRowNothingCancelled,
       "[Canc= 41]Venda 60 sem item cancelado neste código; nada enviado", "", false,
       "The cancellation code sits on a row that is not cancelled: nothing was posted and the "
       "cancellation cursor passed the code.",
       [](L l) {
         // The cancellation code tag is not in kDocumentTags, so this line is found by its prefix
         // and tail rather than by DocumentTag.
         return StartsWith(l.message, lt::kCancellationCodeTag) &&
                Has(l.message, lt::kNothingCancelledTail);
       }},
      {"resend-sale", kRowResendSale, "[REENVIO-VENDA= 5001]Ok:126", "", false,
       "A sale of a past day was sent again at the platform's request (or left out when older "
       "than the start date); no cursor moves.",
       [](L l) {
         // This entry must come before document-refused, because a resend line left out for its
         // date is tagged and has no "Ok:", so document-refused would claim it. A resend with any
         // other answer does fall through to document-refused.
         return StartsWith(l.message, lt::kResendSaleTag) &&
                (Has(l.message, "]Ok:") || Has(l.message, lt::kResendSaleBeforeStart));
       }},
      {"closing-accepted", kRowClosing, "[F.Dia- 05/12/2026]Ok:130", "", false,
       "The platform accepted a daily closing document.",
       [](L l) {
         return TaggedOk(l, {lt::kClosingTag, lt::kPartialClosingTag});
       }},
      {"closing-resent", kRowClosingResend, "[REENVIO-CAIXA:05/12/2026]Ok:132", "", false,
       "A day's closing was sent again.",
       [](L l) {
         return TaggedOk(l, {lt::kClosingResendTag, lt::kPartialClosingResendTag});
       }},
      {"closing-resend-failed", kRowClosingResend, "Erro Reenvio Caixa: EDatabaseError", "", true,
       "A day's closing could not be sent again: a resend poll ends with the error and goes on "
       "on a later cycle, and a closing owed by a later-day cancellation is retried on its own "
       "(the line after it says when).",
       [](L l) { return StartsWith(l.message, lt::kClosingResendErrorHead); }},
      {"owed-closing-retry", kRowOwedClosing,
       "Reenvio do fechamento de caixa 07/12/2026 (caixa 2) adiado até 10/12/2026 14:06:00 "
       "(falha 2): ERESTException - HTTP/1.1 503 Service Unavailable",
       "", true,
       "The closing that a later-day cancellation owes could not be sent again: it is kept in "
       "the state file and retried at the time named (after 1, 2, 5, 10, then every 15 "
       "minutes) while the cancellations and sales go on.",
       [](L l) {
         // Both the head and the middle text are required, so an unrelated line starting with the
         // same head is not taken for an owed-closing retry.
         return StartsWith(l.message, lt::kOwedClosingHead) &&
                Has(l.message, lt::kOwedClosingMiddle);
       }},
      {"number-given-up", kRowNumberGivenUp,
       "[Venda= 1001]Número pulado pelo cursor e não gravado no banco em 24 horas; não será mais "
       "procurado",
       "", true,
       "A sale number (or cancellation code) the cursor passed while the store had no row for "
       "it never turned up in a day, so it is no longer looked for; if that sale appears later, "
       "ask the platform to resend its day.",
       [](L l) {
         // This entry precedes document-refused: a sale line carrying the given-up text is tagged
         // without "Ok:" and would otherwise be counted as refused.
         return (StartsWith(l.message, lt::kSaleTag) ||
                 StartsWith(l.message, lt::kCancellationCodeTag)) &&
                Has(l.message, lt::kNumberGivenUpHead);
       }},
      {"state-file-ignored", kRowStateIgnored,
       "Arquivo de estado Zentrovia.state ignorado: the file ends before its last line; o "
       "serviço começa sem ele",
       "", true,
       "The state file beside the executable was damaged or unreadable and the service started "
       "without it: what it held (numbers looked for, an unfinished poll, owed closings) is "
       "lost, as a restart lost it before the file existed.",
       [](L l) { return StartsWith(l.message, lt::kStateIgnoredHead); }},
      {"document-without-verdict", kRowNoVerdict, "[Venda= 5001]Usuário e/ou senha inválidos",
       "ERRO no Timer: ERESTException - Usuário e/ou senha inválidos", false,
       "The platform did not judge the document; the error line after it says why.",
       TaggedWithoutVerdict},
      {"document-refused", kRowRefused, "[Venda= 5001]Artigo não encontrado", "", true,
       "The platform refused this document (it is logged in full just before the line) and the "
       "cursor moved past it: correct the product or sale named by the platform's text and ask "
       "the platform for a resend of that day.",
       [](L l) {
         // Any tagged answer that is not "Ok:" counts as refused. Entries above it have already
         // taken the given-up, resend and no-verdict lines. A tagged line whose previous line is a
         // cannot-be-built error is left out here, so it is not also counted as refused.
         std::string_view text;
         return !DocumentTag(l.message, &text).empty() && !StartsWith(text, "Ok:") &&
                !CannotBeBuilt(l.previous);
       }},
      {"document-cannot-be-built", kRowCannotBuild, "Erro: EConversionError\nMensagem: 1e30", "",
       true,
       "A sale's own data cannot be written as a document (an amount out of range, a value "
       "that cannot be read): an empty document was posted and the sale passed over; fix the "
       "sale in the store (its number is on the line after) and ask for a resend.",
       [](L l) { return CannotBeBuilt(l.message); }},
      {"resend-poll-done", kRowResendPoll, "[R: 10/12/2026]Renvios enviados com sucesso", "", false,
       "The day's resend poll is done: every requested document got a verdict.",
       [](L l) {
         // Only the poll line that carries the done text matches; other resend-poll lines go
         // unexplained.
         return StartsWith(l.message, lt::kResendPollTag) && Has(l.message, lt::kResendPollDone);
       }},
      {"backlog-draining", kRowBacklog, lt::kBacklogDraining, "", false,
       "A backlog began to drain: the uploads used their whole DrainSeconds and documents "
       "wait, so the cycles follow each other without the interval.",
       [](L l) { return l.message == lt::kBacklogDraining; }},
      {"backlog-drained", kRowBacklog, lt::kBacklogDrained, "", false,
       "The backlog is sent: the cycles are back at their interval.",
       [](L l) { return l.message == lt::kBacklogDrained; }},
      {"promotions", kRowPromotions, "[P- 10/12/2026]Ok:", "", false,
       "The hourly promotion import ran.",
       [](L l) {
         // Either promotion tag matches whatever answer follows it, Ok or not, so promotion lines
         // never reach the refused entry.
         return StartsWith(l.message, lt::kPromotionRejectionTag) ||
                StartsWith(l.message, lt::kPromotionImportTag);
       }},
      {"promotion-refused", kRowPromotions,
       "Erro AtualizaPromo: EConversionError\nMensagem: Promoção 1005: bad date", "", true,
       "One promotion from the platform could not be written into the store and was rolled "
       "back (the others were written): the \"Mensagem\" part names it and why; it is tried "
       "again at the next hourly import.",
       [](L l) { return StartsWith(l.message, lt::kPromotionErrorPrefix); }},
      {"password-refused", kRowNoVerdict,
       "ERRO no Timer: ERESTException - Usuário e/ou senha inválidos", "", true,
       "The platform refused the user or password of the padrao row (zentrovia_usuario, "
       "zentrovia_senha): nothing is sent until they are corrected in the store, then the same "
       "documents go out again.",
       [](L l) { return l.message == kRestError + "Usuário e/ou senha inválidos"; }},
      {"proxy-page", kRowNoVerdict, "ERRO no Timer: ERESTException - Erro: JSON inválido", "", true,
       "Something that is not the platform answered (a proxy, a captive portal or a firewall "
       "page): check the store's internet access and zentrovia_url1; nothing moved.",
       [](L l) { return l.message == kRestError + "Erro: JSON inválido"; }},
      {"platform-name", kRowUnreachable,
       "ERRO no Timer: ERESTException - REST request failed: Error sending data: (12007) "
       "Could not resolve host",
       "", true,
       "The platform's host name does not resolve (12007): check the DNS of the machine and "
       "zentrovia_url1; the service pauses 15 minutes and nothing moved.",
       [](L l) { return Unreachable(l, "(12007)"); }},
      {"platform-refused-connection", kRowUnreachable,
       "ERRO no Timer: ERESTException - REST request failed: Error sending data: (12029) "
       "Connection refused",
       "", true,
       "The platform could not be reached (12029: the connection was refused or cut): check "
       "the internet access and any firewall; the service tries again after 60 s and nothing "
       "moved.",
       [](L l) { return Unreachable(l, "(12029)"); }},
      {"platform-timeout", kRowUnreachable,
       "ERRO no Timer: ERESTException - REST request failed: Error sending data: (12002) "
       "Timeout was reached",
       "", true,
       "The platform did not answer in time (12002): a slow or broken link; the service tries "
       "again after 60 s and nothing moved.",
       [](L l) { return Unreachable(l, "(12002)"); }},
      {"platform-not-http", kRowUnreachable,
       "ERRO no Timer: ERESTException - REST request failed: Error sending data: (12152) "
       "Weird server reply",
       "", true,
       "What answered was not an HTTP server (12152), or a certificate was refused: check "
       "zentrovia_url1 and any proxy in between; nothing moved.",
       [](L l) { return Unreachable(l, "(12152)"); }},
      {"platform-unreachable", kRowUnreachable,
       "ERRO no Timer: ERESTException - REST request failed: Error sending data: (12175) SSL", "",
       true,
       "The platform could not be reached (the text after \"REST request failed\" says how, "
       "for example an expired or refused certificate): the service tries again after 60 s "
       "and nothing moved.",
       [](L l) { return StartsWith(l.message, kUnreachable); }},
      {"platform-no-verdict", kRowNoVerdict,
       "ERRO no Timer: ERESTException - HTTP/1.1 503 Service Unavailable", "", true,
       "The platform answered without judging the document (a server error, a wrong address "
       "giving 404, an empty answer): nothing moved and the same document goes out again "
       "after 60 s; if it lasts, check zentrovia_url1 and ask the platform.",
       [](L l) { return StartsWith(l.message, kRestError); }},
      {"store-deadline", kRowStoreDeadline,
       "ERRO no Timer: EDatabaseError - The store database did not answer for 120 s (running a "
       "statement); the connection was cut",
       "", true,
       "The store server stopped answering without closing the connection (its machine lost "
       "power, a cable or a VPN dropped) and the call was cut at StoreCallDeadline: nothing "
       "moved, the service attaches anew and the same document goes out once the store "
       "answers; check the store server and the network.",
       [](L l) {
         // This entry must precede store-error, whose bare EDatabaseError prefix would also match
         // a deadline line.
         return StartsWith(l.message, TimerError("EDatabaseError")) &&
                Has(l.message, "did not answer for");
       }},
      {"store-shut-down", kRowStoreShutDown,
       "The store database is shut down for maintenance (single-user shutdown); the service let "
       "its connection go and tries again at the next cycle",
       "", true,
       "The store's administrator shut the database down for maintenance: the service gave its "
       "connection back at once and sends what waits once the database is online again.",
       [](L l) { return Has(l.message, lt::kStoreShutDownHead); }},
      {"store-error", kRowStore, "ERRO no Timer: EDatabaseError - connection lost", "", true,
       "The store database failed (the Firebird server down, the connection lost, a lock "
       "time-out): nothing was sent past it and no cursor moved; check the store server.",
       [](L l) { return StartsWith(l.message, TimerError("EDatabaseError")); }},
      {"client-library-missing", kRowClientLibrary,
       "The Firebird client library could not be loaded: fbclient.dll (beside the program "
       "(C:\\Zentrovia\\): cannot load C:\\Zentrovia\\fbclient.dll (error 193: not a 64-bit "
       "Windows library; a 32-bit client cannot serve this 64-bit program); in the system "
       "folders and PATH: cannot load fbclient.dll (error 126: not found)): install the 64-bit "
       "Firebird client of the store server's version (the Firebird installer's client, or "
       "copy its 64-bit fbclient.dll beside SrvZentrovia.exe)",
       "", true,
       "No Firebird client could be loaded from the places named, each with its reason: "
       "install the 64-bit Firebird client of the store server's version, or copy its "
       "fbclient.dll beside the program; the service tries again every 30 s.",
       [](L l) { return StartsWith(l.message, lt::kClientLibraryMissing); }},
      {"store-connect-failed", kRowStoreConnect,
       "Falha na conexão com o banco de dados do Quelmara", "", true,
       "The store database could not be opened (Servidor and Caminho of Dorvali.ini, the "
       "Firebird server on port 3050, the SYSDBA password): the service tries again every "
       "30 s.",
       [](L l) { return l.message == lt::kStoreConnectFailed; }},
      {"log-not-written", kRowLogWrite,
       "ERRO no Timer: EInOutError - I/O error 28: No space left on device", "", true,
       "The log could not be written (a full disk, a file held by another program, no right "
       "to write beside the executable): cursors moved on the platform's verdicts all the "
       "same; free the disk or the file.",
       [](L l) { return StartsWith(l.message, TimerError("EInOutError")); }},
      {"log-not-renamed", kRowLogNotRenamed,
       "Log não renomeado (Zentrovia.log -> Zentrovia.1.log: Sharing violation); as linhas "
       "seguem no arquivo atual e a renomeação é tentada de novo a cada linha",
       "", true,
       "Zentrovia.log reached LogFileKiB but a log file could not be renamed (on Windows, "
       "another program such as an editor or a backup holds it open): no line is lost, they go "
       "on in the current file past its size and each one tries again; close that program.",
       [](L l) { return StartsWith(l.message, lt::kLogNotRenamedHead); }},
      {"job-retry", kRowRetry,
       "Tarefa AtualizaPromo adiada até 10/12/2026 14:06:00 (falha 2): ERESTException - "
       "HTTP/1.1 503 Service Unavailable",
       "", true,
       "A job (the resend poll, the promotion import or the daily closing) keeps failing and "
       "steps aside until the time named while the others, the sales upload above all, go on; "
       "the error after it says why, and -STATUS shows its retry time.",
       [](L l) {
         // The head and middle are the same texts whose notices ReadRetryNotices reads back for
         // -STATUS.
         return StartsWith(l.message, lt::kJobRetryHead) && Has(l.message, lt::kJobRetryMiddle);
       }},
      {"job-incomplete", kRowRetry,
       "ERRO no Timer: EJobIncomplete - AtualizaPromo terminou sem gravar zentrovia_verificapromo",
       "", true,
       "The job logged an error of its own and ended without its stamp: it steps aside for its "
       "retry time and is tried again; the line logged before it says why.",
       [](L l) { return StartsWith(l.message, TimerError("EJobIncomplete")); }},
      {"out-of-memory", kRowOutOfMemory,
       "ERRO no Timer: EOutOfMemory - Out of memory (std::bad_alloc)", "", true,
       "The machine ran out of memory inside a job (or an answer of the platform was far larger "
       "than any real one): the job stopped with no cursor moved and runs again after 60 s.",
       [](L l) { return StartsWith(l.message, TimerError("EOutOfMemory")); }},
      {"other-error", kRowOtherError, "ERRO no Timer: EAccessViolation - read of address 0", "",
       true,
       "An error ended a sync cycle: the service pauses 60 s and runs the same job again; the "
       "text names the error.",
       [](L l) { return StartsWith(l.message, kTimerError); }},
      {"cycle-stuck", kRowCycleStuck,
       "Ciclo travado há mais de 600 s em EnviarVendasZentrovia: o processo será encerrado "
       "para ser reiniciado",
       "", true,
       "A cycle ran past CycleCeiling in the job named: the process ended and its service "
       "manager started it again, with nothing moved that the platform had not judged; seen "
       "more than once, check the store server and the network.",
       [](L l) { return StartsWith(l.message, lt::kCycleStuckHead); }},
      {"internet-down", kRowProbe, "Falha na conexão de internet.", "", true,
       "None of the probe sites answered: the machine has no internet access; nothing is "
       "tried for 15 minutes.",
       [](L l) { return l.message == lt::kInternetDown; }},
      {"internet-pause", kRowProbe, "Entrando em pausa por 15 minutos (internet).", "", false,
       "The 15-minute pause after the probe failed.",
       [](L l) { return l.message == lt::InternetPause(); }},
      {"dns-pause", kRowUnreachable, "Rede/DNS falhou (12007). Pausando por 15 minutos.", "", false,
       "The 15-minute pause after a host name did not resolve.",
       [](L l) { return StartsWith(l.message, lt::kDnsPauseHead); }},
  };
  return table;
}

// A linear scan of the table; nullptr when no entry matches, so callers must check before use.
const LogExplanation* ExplainLogLine(const LogLineContext& line) {
  for (const LogExplanation& e : LogExplanations()) {
    if (e.matches(line)) return &e;
  }
  return nullptr;
}

namespace {

// One line, cut at a UTF-8 character boundary.
std::string Shortened(const std::string& message, size_t max_bytes) {
  // Each newline of a multi-line entry, such as an "Erro: ..." line with its "Mensagem: ..." part,
  // becomes " / ", so the result fits on one line.
  std::string text;
  for (char c : message) {
    if (c == '\n') {
      text += " / ";
    } else {
      text += c;
    }
  }
  if (text.size() <= max_bytes) return text;
  // text[cut] is in range because text.size() > max_bytes. Stepping back over continuation bytes
  // (10xxxxxx) leaves cut on a lead or ASCII byte, which substr excludes. For example, if the byte
  // at 300 is the 0xA3 of "ã" (0xC3 0xA3), cut becomes 299 and the "ã" is dropped whole. The
  // result can run four bytes past max_bytes because of the appended " ...".
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + " ...";
}

}  // namespace

namespace {

// A line after which no backlog drains: its end, an error (the cycle pauses; the next drain
// logs its start again), or the service starting, pausing or stopping.
bool EndsBacklog(std::string_view message) {
  // An error line ends a drain, and so does a cycle-stuck line below; the next drain logs its
  // start line again.
  if (message == lt::kBacklogDrained || StartsWith(message, lt::kTimerError)) return true;
  for (std::string_view line : {lt::kServiceStartedHead, lt::kServicePaused, lt::kServiceStopped,
                                lt::kServiceFinished, lt::kServiceDestroyed}) {
    if (StartsWith(message, line)) return true;
  }
  return StartsWith(message, lt::kCycleStuckHead);
}

}  // namespace

// The returned problems are grouped by explanation. Each group keeps the count and the time and
// text of its latest line, and the groups are ordered newest first.
LogDigest DigestLog(const std::vector<LogEntry>& entries) {
  LogDigest digest;
  // The count includes lines that no entry explains.
  digest.messages = entries.size();
  std::map<const LogExplanation*, LogProblem> problems;
  // The first entry has no previous line and the last has no next line; both get this empty
  // string.
  static const std::string kNone;
  for (size_t i = 0; i < entries.size(); ++i) {
    const LogEntry& entry = entries[i];
    // The first entry with a non-zero time sets first_at; entries without a time are skipped for
    // this.
    if (digest.first_at.IsZero() && !entry.at.IsZero()) digest.first_at = entry.at;
    const LogLineContext line{i > 0 ? entries[i - 1].message : kNone, entry.message,
                              i + 1 < entries.size() ? entries[i + 1].message : kNone};
    // The reset runs before the drain check below, so a log ending mid-drain leaves draining_since
    // at the start of the last drain, and a zero time means no drain is open.
    if (EndsBacklog(entry.message)) digest.draining_since = DateTime();
    const LogExplanation* e = ExplainLogLine(line);
    if (!e) continue;
    // The draining line is only reached here when some entry explains it. No entry above
    // backlog-draining can match its exact text, so it always is.
    if (entry.message == lt::kBacklogDraining) digest.draining_since = entry.at;
    // A non-problem line updates last_accepted when it is a tagged "Ok:" answer. Promotion lines
    // are not in kDocumentTags, so they never set last_accepted.
    if (!e->problem) {
      std::string_view text;
      if (!DocumentTag(entry.message, &text).empty() && StartsWith(text, "Ok:"))
        digest.last_accepted = entry.at;
      continue;
    }
    // The map default-constructs a problem the first time its explanation is seen. The time and
    // line are overwritten each time, so they describe the latest occurrence.
    LogProblem& p = problems[e];
    p.explanation = e;
    p.last_at = entry.at;
    p.line = entry.message;
    ++p.count;
  }
  for (auto& [e, p] : problems) {
    // Shortening happens once per group rather than on every matching line.
    p.line = Shortened(p.line, 300);
    digest.problems.push_back(std::move(p));
  }
  // Newest first; among problems of the same second, the table's order.
  std::stable_sort(digest.problems.begin(), digest.problems.end(),
                   [](const LogProblem& a, const LogProblem& b) {
                     if (a.last_at != b.last_at) return b.last_at < a.last_at;
                     // Pointers into the same vector compare by position, so two problems last
                     // seen at the same second keep the table's order. For example, store-error
                     // would come before other-error.
                     return a.explanation < b.explanation;
                   });
  return digest;
}

}  // namespace zv
