// The platform client over the system transport against the fake platform on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "fake-platform/fake_platform.h"
#include "os/system.h"
#include "platform/zentrovia_client.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace zv {
namespace {

using test::ClosedPort;

std::string RestErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ERESTException& e) {
    return e.what();
  }
  return "(no error)";
}

class PlatformClientTest : public ::testing::Test {
 protected:
  PlatformClientTest() : transport(MakeSystemHttpTransport()), client(*transport, settings) {
    fake::Options options;
    options.user = "loja\xC3\xA7";
    options.password = "s3nh@:x";
    options.record_file = (dir.path() / "requests.jsonl").string();
    platform = std::make_unique<fake::FakePlatform>(options);
    platform->Start();
    settings.zentrovia_usuario = options.user;
    settings.zentrovia_senha = options.password;
    settings.zentrovia_url1 = platform->BaseUrl() + "/";
    settings.zentrovia_idempresa = "88";
    settings.zentrovia_idlocal = "1";
    client.RequestTill = "3";
    client.RequestBody = R"([{"numero":"1"}])";
  }

  test::TempDir dir;
  IntegrationSettings settings;
  std::unique_ptr<IHttpTransport> transport;
  TZentrovia client;
  std::unique_ptr<fake::FakePlatform> platform;
};

TEST_F(PlatformClientTest, EveryOperationUsesItsAddressAsComposed) {
  struct Case {
    TZentrovRetornos (TZentrovia::*op)();
    const char* method;
    const char* path;
    const char* query;
  };
  const std::vector<Case> cases = {
      {&TZentrovia::postFechaCaixa, "POST",
       "//api-minoristas/api/v2/minoristas/88/locales/1/cajas/3/cierresDiarios/lotes", ""},
      {&TZentrovia::postEnviarVenda, "POST",
       "//api-minoristas/api/v2/minoristas/88/locales/1/cajas/3/movimientos/lotes", ""},
      {&TZentrovia::postCancelarVenda, "POST",
       "//api-minoristas/api/v2/minoristas/88/locales/1/cajas/3/movimientos/lotes", ""},
      {&TZentrovia::getPromoAceitas, "GET",
       "//pmkt-rest-api/v2/minoristas/88/locales/1/promociones", "estado=ACEPTADA"},
      {&TZentrovia::getPromoRejeitadas, "GET",
       "//pmkt-rest-api/v2/minoristas/88/locales/1/promociones", "estado=RECHAZADA"},
      {&TZentrovia::getPromoPendentes, "GET",
       "//pmkt-rest-api/v2/minoristas/88/locales/1/promociones", ""},
      {&TZentrovia::getSolReenvioMovimientos, "GET",
       "//api-minoristas/api/v2/minoristas/88/locales/1/solicitudes/movimientos", ""},
      {&TZentrovia::getSolReenvioCierresDiarios, "GET",
       "//api-minoristas/api/v2/minoristas/88/locales/1/solicitudes/cierresDiarios", ""},
  };
  for (const Case& c : cases) {
    platform->ClearRequests();
    const TZentrovRetornos r = (client.*c.op)();
    const std::string query = *c.query ? std::string("?") + c.query : "";
    EXPECT_EQ(r.url, platform->BaseUrl() + c.path + query);
    EXPECT_EQ(r.code_retorno, "200") << c.path;
    const auto requests = platform->Requests();
    ASSERT_EQ(requests.size(), 1u) << c.path;
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].query, c.query);
  }
  // The record file holds one JSON line per request, the last one the closing poll.
  std::ifstream in(dir.path() / "requests.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), cases.size());
  EXPECT_EQ(nlohmann::json::parse(lines.back())["path"], cases.back().path);
}

TEST_F(PlatformClientTest, SendsTheHeadersAndBodyExactly) {
  client.RequestBody =
      "[{\"descripcionArticulo\":\"A\xC3\xA7\xC3\xBA"
      "car\"}]";
  const TZentrovRetornos r = client.postEnviarVenda();
  EXPECT_EQ(r.json_retorno, R"({"idLote":1})");
  client.getPromoAceitas();

  const auto requests = platform->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const fake::RecordedRequest& post = requests[0];
  // base64("loja\xC3\xA7:s3nh@:x")
  EXPECT_EQ(post.Header("Authorization"), "Basic bG9qYcOnOnMzbmhAOng=");
  EXPECT_EQ(post.Header("pdv-version"), "9.0.0");
  EXPECT_EQ(post.Header("backend-version"), "1.0.0");
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  EXPECT_EQ(post.Header("Accept"), "application/json, text/plain; q=0.9, text/html;q=0.8,");
  EXPECT_EQ(post.Header("Accept-Charset"), "utf-8, *;q=0.8");
  EXPECT_FALSE(post.HasHeader("Expect"));
  EXPECT_EQ(post.body, client.RequestBody);  // UTF-8, no byte order mark

  const fake::RecordedRequest& get = requests[1];
  EXPECT_EQ(get.Header("Authorization"), post.Header("Authorization"));
  EXPECT_EQ(get.Header("pdv-version"), "9.0.0");
  EXPECT_EQ(get.Header("Accept-Charset"), "utf-8, *;q=0.8");
  EXPECT_FALSE(get.HasHeader("Content-Type"));
  EXPECT_EQ(get.body, "");
}

TEST_F(PlatformClientTest, PostsTheSameDocumentTwiceAndNumbersBatches) {
  EXPECT_EQ(client.postEnviarVenda().json_retorno, R"({"idLote":1})");
  EXPECT_EQ(client.postEnviarVenda().json_retorno, R"({"idLote":2})");
  const auto requests = platform->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(platform->MovementsPerTill().at("3"), 2);
}

TEST_F(PlatformClientTest, AnswersBelow500AreReturnedWithTheirBody) {
  settings.zentrovia_senha = "wrong";
  TZentrovRetornos r = client.postEnviarVenda();
  EXPECT_EQ(r.code_retorno, "401");
  EXPECT_EQ(r.json_retorno, R"({"appErrorCode":"ERROR_LOGIN"})");

  settings.zentrovia_senha = "s3nh@:x";
  platform->SetArticleError("7891234");
  client.RequestBody = R"([{"detalles":[{"codigoBarras":"7891234"}]}])";
  r = client.postEnviarVenda();
  EXPECT_EQ(r.code_retorno, "400");
  EXPECT_EQ(r.json_retorno, R"({"errores":[{"error":{"message":"ARTICULO_NO_ENCONTRADO"}}]})");

  fake::Fault html;
  html.status = 404;
  html.body = "<html>n\xC3\xA3o</html>";
  html.content_type = "text/html; charset=utf-8";
  platform->AddFault(html);
  r = client.getSolReenvioMovimientos();
  EXPECT_EQ(r.code_retorno, "404");
  EXPECT_EQ(r.json_retorno, html.body);
}

TEST_F(PlatformClientTest, StatusesFrom500RaiseWithTheStatusLine) {
  fake::Fault unavailable;
  unavailable.status = 503;
  unavailable.times = 1;
  platform->AddFault(unavailable);
  EXPECT_EQ(RestErrorOf([&] { client.postEnviarVenda(); }), "HTTP/1.1 503 Service Unavailable");

  fake::Fault internal;
  internal.status = 500;
  internal.times = 1;
  platform->AddFault(internal);
  EXPECT_EQ(RestErrorOf([&] { client.getPromoAceitas(); }), "HTTP/1.1 500 Internal Server Error");
  // The faults are used up: the next call is answered normally.
  EXPECT_EQ(client.getPromoAceitas().code_retorno, "200");
}

TEST_F(PlatformClientTest, NoAnswerRaisesWithTheWinHttpNumber) {
  settings.zentrovia_url1 = "http://zentrovia-platform.invalid";
  const std::string unresolved = RestErrorOf([&] { client.postEnviarVenda(); });
  EXPECT_EQ(unresolved,
            "REST request failed: Error sending data: (12007) The server name or address could "
            "not be resolved");

  settings.zentrovia_url1 = "http://127.0.0.1:" + std::to_string(ClosedPort());
  EXPECT_EQ(RestErrorOf([&] { client.getPromoAceitas(); }),
            "REST request failed: Error sending data: (12029) A connection with the server could "
            "not be established");

  settings.zentrovia_url1 = "";
  EXPECT_NE(RestErrorOf([&] { client.getPromoAceitas(); }).find("REST request failed: "),
            std::string::npos);
  // None of them reached the platform.
  EXPECT_TRUE(platform->Requests().empty());
}

TEST_F(PlatformClientTest, AnAnswerThatNeverComesTimesOut) {
  fake::Fault slow;
  slow.delay_ms = 3000;
  platform->AddFault(slow);
  HttpRequest request;
  request.method = "GET";
  request.url = platform->BaseUrl() + "/anything";
  request.receive_timeout_ms = 300;
  const std::string message = RestErrorOf([&] { transport->Send(request); });
  EXPECT_EQ(message, "REST request failed: Error receiving data: (12002) The operation timed out");
}

// A server that answers every connection with fixed bytes, to show the transport keeps what
// a server library would normalise.
class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      close(c);
    });
  }
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(PlatformTransport, KeepsTheStatusLineAndDecodesTheCharset) {
  {
    RawServer server("HTTP/1.0 502 Gateway Caido\r\nContent-Length: 0\r\n\r\n");
    IntegrationSettings settings;
    settings.zentrovia_url1 = server.Url();
    auto transport = MakeSystemHttpTransport();
    TZentrovia client(*transport, settings);
    EXPECT_EQ(RestErrorOf([&] { client.getPromoAceitas(); }), "HTTP/1.0 502 Gateway Caido");
  }
  {
    const std::string body = "{\"m\":\"a\xE7\xE3o\"}";
    RawServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=ISO-8859-1\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    HttpRequest request;
    request.method = "GET";
    request.url = server.Url();
    HttpResponse response = MakeSystemHttpTransport()->Send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.protocol, "HTTP/1.1");
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.body, "{\"m\":\"a\xC3\xA7\xC3\xA3o\"}");
  }
}

TEST(PlatformTransport, AReplyThatIsNotHttpIsAnInvalidServerResponse) {
  RawServer server("SSH-2.0-OpenSSH_9.2\r\n");
  IntegrationSettings settings;
  settings.zentrovia_url1 = server.Url();
  auto transport = MakeSystemHttpTransport();
  TZentrovia client(*transport, settings);
  EXPECT_EQ(RestErrorOf([&] { client.postEnviarVenda(); }),
            "REST request failed: Error receiving data: (12152) The server returned an invalid or "
            "unrecognized response");
}

TEST(PlatformTransport, FollowsRedirectionsWithTheirCookies) {
  httplib::Server server;
  server.Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sessao=abc; Path=/");
    res.set_redirect("/new");
  });
  server.Get("/new", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("cookie=" + req.get_header_value("Cookie"), "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/old";
  HttpResponse response = MakeSystemHttpTransport()->Send(request);
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.stop();
  t.join();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "cookie=sessao=abc");
}

}  // namespace
}  // namespace zv
