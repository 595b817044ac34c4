/*
 * Builds and sends the platform's HTTP requests. Each public operation fixes a method and a path
 * built by TillPath or StorePath. Execute adds the base address and the headers, plus RequestBody
 * for posts, sends the request through the transport, and returns the address, the status as text
 * and the body. Callers set RequestTill and RequestBody before a post, since both are read while
 * the request is built.
 */
#include "platform/zentrovia_client.h"

#include "base/errors.h"
#include "base/timing.h"
#include "base/work_progress.h"
#include "os/http_support.h"

namespace zv {

namespace {
constexpr char kPdvVersion[] = "9.0.0";
constexpr char kBackendVersion[] = "1.0.0";
// No answer of the platform comes near this; a longer one (a runaway list, a wrong address
// serving a file) would otherwise be held whole in memory.
constexpr size_t kMaxAnswerBytes = 32u << 20;
}  // namespace

TZentrovRetornos TZentrovia::Execute(const std::string& method, const std::string& path,
                                     bool post) {
  TZentrovRetornos result;
  // The path is appended to zentrovia_url1 as it is, with no separator added between them.
  result.url = settings_.zentrovia_url1 + path;

  HttpRequest request;
  request.method = method;
  request.url = result.url;
  request.connect_timeout_ms = timing::kPlatformConnectTimeoutMs;
  request.receive_timeout_ms = timing::kPlatformReceiveTimeoutMs;
  request.max_body_bytes = kMaxAnswerBytes;
  // The Basic credential is the Base64 of the user and password joined by a colon, read from the
  // settings on every call.
  request.headers.emplace_back(
      "Authorization",
      "Basic " + Base64Encode(settings_.zentrovia_usuario + ":" + settings_.zentrovia_senha));
  request.headers.emplace_back("pdv-version", kPdvVersion);
  request.headers.emplace_back("backend-version", kBackendVersion);
  if (post) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = RequestBody;
  }
  request.headers.emplace_back("Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,");
  request.headers.emplace_back("Accept-Charset", "utf-8, *;q=0.8");

  HttpResponse response = transport_.Send(request);
  // The platform answered (whatever it said): the cycle is working.
  ProcessWorkProgress().Note();
  if (response.status >= 500)
    throw ERESTException(
        HttpStatusErrorMessage(response.protocol, response.status, response.reason));

  // Any status below 500, 4xx included, comes back as text for the caller to judge.
  result.code_retorno = std::to_string(response.status);
  result.json_retorno = std::move(response.body);
  return result;
}

std::string TZentrovia::TillPath(const std::string& tail) const {
  // With idempresa 7, idlocal 3, till 2 and tail /movimientos/lotes, this gives
  // /api-minoristas/api/v2/minoristas/7/locales/3/cajas/2/movimientos/lotes.
  return "/api-minoristas/api/v2/minoristas/" + settings_.zentrovia_idempresa + "/locales/" +
         settings_.zentrovia_idlocal + "/cajas/" + RequestTill + tail;
}

std::string TZentrovia::StorePath(const std::string& prefix, const std::string& tail) const {
  return prefix + settings_.zentrovia_idempresa + "/locales/" + settings_.zentrovia_idlocal + tail;
}

TZentrovRetornos TZentrovia::postFechaCaixa() {
  return Execute("POST", TillPath("/cierresDiarios/lotes"), true);
}

TZentrovRetornos TZentrovia::postEnviarVenda() {
  return Execute("POST", TillPath("/movimientos/lotes"), true);
}

// Uses the same address as postEnviarVenda; the two differ only through RequestBody.
TZentrovRetornos TZentrovia::postCancelarVenda() {
  return Execute("POST", TillPath("/movimientos/lotes"), true);
}

TZentrovRetornos TZentrovia::getPromoAceitas() {
  return Execute("GET", StorePath("/pmkt-rest-api/v2/minoristas/", "/promociones?estado=ACEPTADA"),
                 false);
}

TZentrovRetornos TZentrovia::getPromoRejeitadas() {
  return Execute("GET", StorePath("/pmkt-rest-api/v2/minoristas/", "/promociones?estado=RECHAZADA"),
                 false);
}

TZentrovRetornos TZentrovia::getPromoPendentes() {
  return Execute("GET", StorePath("/pmkt-rest-api/v2/minoristas/", "/promociones"), false);
}

TZentrovRetornos TZentrovia::getSolReenvioMovimientos() {
  return Execute("GET", StorePath("/api-minoristas/api/v2/minoristas/", "/solicitudes/movimientos"),
                 false);
}

TZentrovRetornos TZentrovia::getSolReenvioCierresDiarios() {
  return Execute(
      "GET", StorePath("/api-minoristas/api/v2/minoristas/", "/solicitudes/cierresDiarios"), false);
}

}  // namespace zv
