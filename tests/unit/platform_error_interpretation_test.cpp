/*
 * Tests how VerificarErroJSON and ReadPlatformAnswer turn the platform's answer to a posted batch
 * into a result text and a verdict. A fixture links a JobContext to a TZentrovia whose RequestBody
 * holds the posted document, and to an ActivityLog in a temporary folder. The tests can then
 * count, answer by answer, whether that document was written to the log. The table's texts are
 * checked against one another, so a change to one Portuguese message means changing the matching
 * constant here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/zentrovia_timer.h"
#include "jobs/job_context.h"
#include "platform/answer.h"
#include "platform/json_helpers.h"
#include "platform/zentrovia_client.h"
#include "service/activity_log.h"
#include "store/store_session.h"
#include "support/log_messages.h"

namespace zv {
namespace {

using test::NoTransport;

// A job's context alone, its log lines going to the activity log in a folder of the test's.
class VerificarErroJSONTest : public ::testing::Test {
 protected:
  // Set before any test runs, so the single log line a readable error list produces can be
  // compared with kPosted byte for byte.
  VerificarErroJSONTest() { platform.RequestBody = kPosted; }

  // Reads the whole log file back as separate messages; the file persists across cases, so callers
  // compare counts, not contents alone.
  std::vector<std::string> LoggedMessages() const { return test::LogMessages(log.path()); }

  static constexpr const char* kPosted = R"([{"numero":"1234","detalles":[]}])";
  test::TempDir dir;
  ManualClock clock;
  ManualTimer timer;
  NoTransport transport;
  IntegrationSettings settings;
  TStoreSession store;
  TZentrovia platform{transport, settings};
  ActivityLog log{(dir.path() / "Zentrovia.log").string(), clock, '/', ':'};
  // The job's log callback writes straight to the activity log, so whatever VerificarErroJSON logs
  // through ctx is what LoggedMessages reads back.
  JobContext ctx{store,         platform, settings,
                 timer,         clock,    [this](const std::string& msg) { log.Write(msg); },
                 nullptr,       '/',      ServiceOptions{},
                 ServiceState{}};
};

// Traced from the table: a batch id comes back as "Ok:" plus its JSON text, so 1.50 keeps its
// zeros and null gives "Ok:", but an object id returns the whole answer. Only the first error's
// message is used, translated when it is a known code and kept otherwise. Lowercase error_login is
// not translated. A non-empty error list wins over idLote, and appErrorCode is ignored when idLote
// is present.
TEST_F(VerificarErroJSONTest, TurnsEachAnswerIntoItsText) {
  struct Case {
    const char* answer;
    std::string result;
    bool logs_posted_document;
  };
  const std::string invalid = "Erro: JSON inv\xC3\xA1lido";
  const std::string unknown = "Erro desconhecido no retorno do JSON";
  const std::string login = "Usu\xC3\xA1rio e/ou senha inv\xC3\xA1lidos";
  // The conversion error's own words follow, such as "array as object", matching what AsObject
  // raises for a value that is no object.
  const std::string not_object = "Erro ao processar JSON: Cannot read JSON ";
  const std::vector<Case> cases = {
      // Not JSON at all.
      {"", invalid, false},
      {"<html>Bad Gateway</html>", invalid, false},
      {"{\"idLote\":", invalid, false},
      // JSON but no object.
      {"[]", not_object + "array as object", false},
      {"\"texto\"", not_object + "string as object", false},
      {"null", not_object + "null as object", false},
      // Accepted batch.
      {R"({"idLote":123})", "Ok:123", false},
      {R"({"idLote":"A7"})", "Ok:A7", false},
      {R"({"idLote":null})", "Ok:", false},
      {R"({"idLote":1.50})", "Ok:1.50", false},
      {R"({"idLote":true})", "Ok:true", false},
      {R"({"idLote":{"id":1}})", R"({"idLote":{"id":1}})", false},
      // Error lists.
      {R"({"errores":[{"error":{"message":"ARTICULO_NO_ENCONTRADO"}}]})",
       "Artigo n\xC3\xA3o encontrado", true},
      {R"({"errores":[{"error":{"message":"ARTICULO_LOCAL_ASOCIADO_NO_EXISTE"}}]})",
       "O artigo n\xC3\xA3o foi encontrado no local", true},
      {R"({"errores":[{"error":{"message":"ARTICULO_LOCAL_NO_EXISTE"}}]})",
       "O artigo n\xC3\xA3o foi encontrado no local", true},
      {R"({"errores":[{"error":{"message":"ARTICULO_CODIGO_EXTERNO_EN_USO"}}]})",
       "O c\xC3\xB3"
       "digo externo do artigo est\xC3\xA1 em uso",
       true},
      {R"({"errores":[{"error":{"message":"ERROR_LOGIN"}}]})", login, true},
      {R"({"errores":[{"error":{"message":"CODIGO_NUEVO"}}]})", "CODIGO_NUEVO", true},
      {R"({"errores":[{"error":{"message":"error_login"}}]})", "error_login", true},
      {R"({"errores":[{"error":{"message":null}}]})", "", true},
      {R"({"errores":[{"error":{"message":42}}]})", "42", true},
      {R"({"errores":[{"error":{"message":"ARTICULO_BORRADO"}},{"error":{"message":"X"}}]})",
       "O artigo foi eliminado", true},
      {R"({"idLote":9,"errores":[{"error":{"message":"ARTICULO_BORRADO"}}]})",
       "O artigo foi eliminado", true},
      {R"({"errores":[{"codigo":1}]})", unknown, false},
      {R"({"errores":[{"error":"ARTICULO_BORRADO"}]})", unknown, false},
      {R"({"errores":[{"error":{"msg":"ARTICULO_BORRADO"}}]})", unknown, false},
      {R"({"errores":[{"error":{"message":{"code":1}}}]})", unknown, false},
      {R"({"errores":["ARTICULO_BORRADO"]})", not_object + "string as object", false},
      // "errores" that is no list, or an empty one, counts as absent.
      {R"({"errores":"ARTICULO_BORRADO","idLote":5})", "Ok:5", false},
      {R"({"errores":null,"appErrorCode":"ERROR_LOGIN"})", login, false},
      {R"({"errores":[],"idLote":6})", "Ok:6", false},
      {R"({"errores":[]})", R"({"errores":[]})", false},
      // Login errors.
      {R"({"appErrorCode":"ERROR_LOGIN"})", login, false},
      {R"({"appErrorCode":"error_login"})", R"({"appErrorCode":"error_login"})", false},
      {R"({"appErrorCode":"OTRO","idLote":7})", "Ok:7", false},
      // Anything else comes back whole.
      {R"({"mensaje":"hola"})", R"({"mensaje":"hola"})", false},
      {" {} ", " {} ", false},
  };
  // Running count of messages the log should hold so far; each case must add exactly one line or
  // none.
  size_t logged = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(VerificarErroJSON(ctx, c.answer), c.result) << c.answer;
    const std::vector<std::string> messages = LoggedMessages();
    // Only an error entry whose message can be read as text, null and numbers included, logs the
    // posted document; malformed entries give the unknown-error text and log nothing.
    if (c.logs_posted_document) {
      ASSERT_EQ(messages.size(), logged + 1) << c.answer;
      EXPECT_EQ(messages.back(), kPosted);
      ++logged;
    } else {
      EXPECT_EQ(messages.size(), logged) << c.answer;
    }
  }

  // Every prefix of every answer, as a connection cut mid-body would leave it, reads as a
  // result or the invalid-JSON text, never a crash; and without a verdict.
  for (const Case& c : cases) {
    const std::string whole = c.answer;
    // n stops before the full length, so the whole answer is never rechecked here, and n = 0 tests
    // the empty text.
    for (size_t n = 0; n < whole.size(); ++n) {
      const std::string prefix = whole.substr(0, n);
      const PlatformAnswer answer = ReadPlatformAnswer(prefix);
      // A prefix that still parses, such as " {}" cut from " {} ", is a complete answer in its own
      // right and is left to the table above.
      if (!ParseJson(prefix)) {
        EXPECT_EQ(answer.text, invalid) << prefix;
        EXPECT_EQ(answer.verdict, PlatformVerdict::None) << prefix;
      }
    }
  }
}

// Accepted needs idLote, with any value including null, and no error list. Any non-empty "errores"
// array rejects, even with malformed entries or beside an idLote. appErrorCode blocks a verdict
// even when an idLote is present.
TEST(PlatformAnswer, OnlyABatchIdOrAnErrorListIsAVerdictOnTheDocument) {
  struct Case {
    const char* answer;
    PlatformVerdict verdict;
  };
  const Case cases[] = {
      {R"({"idLote":"77"})", PlatformVerdict::Accepted},
      {R"({"idLote":null})", PlatformVerdict::Accepted},
      {R"({"errores":[{"error":{"message":"ARTICULO_BORRADO"}}]})", PlatformVerdict::Rejected},
      {R"({"errores":[{"codigo":1}]})", PlatformVerdict::Rejected},
      {R"({"idLote":9,"errores":[{"error":{"message":"X"}}]})", PlatformVerdict::Rejected},
      {R"({"appErrorCode":"ERROR_LOGIN"})", PlatformVerdict::None},
      {R"({"appErrorCode":"ERROR_LOGIN","idLote":3})", PlatformVerdict::None},
      {R"({"errores":[]})", PlatformVerdict::None},
      {R"({"message":"NOT_FOUND"})", PlatformVerdict::None},
      {"{}", PlatformVerdict::None},
      {"[]", PlatformVerdict::None},
      {"", PlatformVerdict::None},
      {"<html></html>", PlatformVerdict::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadPlatformAnswer(c.answer).verdict, c.verdict) << c.answer;
}

// The body carries UTF-8 accented capitals; the logged line must match it byte for byte, with
// nothing re-encoded on the way to the file.
TEST_F(VerificarErroJSONTest, LogsTheDocumentAsPostedWithItsAccents) {
  platform.RequestBody =
      "[{\"descripcionArticulo\":\"A\xC3\x87\xC3\x9A"
      "CAR\"}]";
  EXPECT_EQ(
      VerificarErroJSON(ctx, R"({"errores":[{"error":{"message":"ARTICULO_NO_ENCONTRADO"}}]})"),
      "Artigo n\xC3\xA3o encontrado");
  const std::vector<std::string> messages = LoggedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], platform.RequestBody);
}

}  // namespace
}  // namespace zv
