#pragma once
// TZentrovia: the service's only way to the platform. Each operation is one request with
// basic authentication; it returns the status and body and never judges them. A status of
// 500 or more, no answer at all, or an answer longer than 32 MiB raises ERESTException.
// Threads: one at a time, nothing here locks. It is the cycle's (the thread that runs the
// jobs), except from a drain's BackgroundCall::Start to its Wait, when the posting thread has
// it, RequestBody and RequestTill included, and the cycle's thread leaves it alone.

#include <string>

#include "base/integration_settings.h"
#include "os/http_transport.h"

namespace zv {

struct TZentrovRetornos {
  std::string url;
  std::string code_retorno;
  std::string json_retorno;
};

class TZentrovia {
 public:
  // The client reads the account and addresses from the settings at every call.
  TZentrovia(IHttpTransport& transport, const IntegrationSettings& settings)
      : transport_(transport), settings_(settings) {}

  // The document the next post sends, and the till in its address.
  std::string RequestBody;
  std::string RequestTill;

  TZentrovRetornos postFechaCaixa();
  TZentrovRetornos postEnviarVenda();
  TZentrovRetornos postCancelarVenda();
  TZentrovRetornos getPromoAceitas();
  TZentrovRetornos getPromoRejeitadas();
  TZentrovRetornos getPromoPendentes();
  TZentrovRetornos getSolReenvioMovimientos();
  TZentrovRetornos getSolReenvioCierresDiarios();

 private:
  TZentrovRetornos Execute(const std::string& method, const std::string& path, bool post);
  std::string TillPath(const std::string& tail) const;
  std::string StorePath(const std::string& prefix, const std::string& tail) const;

  IHttpTransport& transport_;
  const IntegrationSettings& settings_;
};

}  // namespace zv
