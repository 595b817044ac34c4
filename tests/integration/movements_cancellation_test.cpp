// The cancellation upload against a real store database and the fake platform: what the
// platform receives for each kind of cancellation, how far the cancellation cursor moves, and
// when the closing of the sale's day is sent again.

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "movements/movement_document.h"
#include "support/movement_fixture.h"

namespace zv {
namespace {

using test::Detail;
using test::ExpectedDocument;
using test::Payment;
using test::SaleLine;
using test::TillRow;

// Adds three helpers to the movement fixture. Cursor reads the cancellation cursor as stored.
// HasLogLine searches the log. UploadExpectingClosingResend runs one cancellation upload and
// checks whether it resent a day's closing.
class CancellationUploadTest : public test::MovementFixture {
 protected:
  // Returns the stored text, so tests compare it with strings such as "43". Where it matters, they
  // also check the in-memory Settings copy to see that both sides moved together.
  std::string Cursor() { return Value("select zentrovia_ultcancelamento from padrao"); }

  // std::regex_match must cover the whole message, so callers' patterns end in "Ok:\d+", ".+" or
  // ".*" rather than stopping at a tag.
  bool HasLogLine(const std::regex& line) {
    const auto log = LogMessages();
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& m) { return std::regex_match(m, line); });
  }

  // Runs the upload and checks that it had the closing of `day` ("dd/mm/yyyy"; "" for none)
  // and `till` sent again.
  void UploadExpectingClosingResend(const std::string& day, const std::string& till) {
    // Counting the closings first lets a resend show as growth, and closings[closings_before] is
    // then the first closing this upload sent.
    const size_t closings_before = ClosingPosts().size();
    Service().EnviarVendasCanceladas();
    // An empty day means no resend is expected, and the till is then ignored.
    if (day.empty()) {
      EXPECT_EQ(ClosingPosts().size(), closings_before) << "closing resend called";
      return;
    }
    const auto closings = ClosingPosts();
    ASSERT_GT(closings.size(), closings_before) << "no closing resend";
    // Only the till varies in the expected closing path. The rest of the path is the same for
    // every test in this fixture.
    EXPECT_EQ(
        closings[closings_before].path,
        "/api-minoristas/api/v2/minoristas/7/locales/3/cajas/" + till + "/cierresDiarios/lotes");
    // The day's slashes are literal in the regex, so "07/12/2026" must appear exactly inside the
    // REENVIO-CAIXA tag.
    EXPECT_TRUE(HasLogLine(std::regex(R"(\[REENVIO-CAIXA:)" + day + R"(\]Ok:\d+)")));
  }
};

// All five cases are inserted before connecting, so each upload sees every pending cancellation.
// Each upload must post exactly one of them, in code order, since the post count must equal i + 1
// after upload i.
TEST_F(CancellationUploadTest, EachKindOfCancellationReachesThePlatformExactly) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::string till;
    ExpectedDocument expected;  // numero "-RANDOM": nine pseudo-random digits
    std::string tag;            // log line before "Ok:"; RANDOM as in numero
    std::string cursor;
    std::string closing_day;  // "" when the closing of the sale's day stays as sent
  };
  // The expected documents show how amounts are derived. Case three pays 90, which is 100 cash
  // minus 10 change. Case four pays only the 80 of goods, although net cash is 90. Case five pays
  // 24, the 20 of goods plus the 4 delivery fee, while its details hold only the 20. Only case
  // one, cancelled on 08/12, resends the closing of 07/12.
  const std::vector<Case> cases = {
      {"three lines at code 41 cancelled the next day",
       {SaleLine{.venda = 10, .cancelamento = "'2026-12-08'", .codcanc = "41", .coo = "5010"}.Sql(),
        SaleLine{.venda = 10,
                 .seq = 2,
                 .cancelamento = "'2026-12-08'",
                 .codcanc = "42",
                 .unit = "20",
                 .subtotal = "20",
                 .total = "20",
                 .automatico = "20",
                 .coo = "5010"}
            .Sql(),
        SaleLine{.venda = 10,
                 .seq = 3,
                 .cancelamento = "'2026-12-08'",
                 .codcanc = "43",
                 .unit = "5",
                 .subtotal = "5",
                 .total = "5",
                 .automatico = "5",
                 .coo = "5010"}
            .Sql(),
        TillRow{
            .venda = 10, .natureza = "Venda a Prazo", .dinheiro = "35", .table = "caixacancelado"}
            .Sql(),
        // A sale of the same day and till that stays: the day's closing has something to
        // send again.
        SaleLine{.venda = 9, .coo = "5009"}.Sql()},
       "2",
       {.numero = "-5010",
        .total = "35",
        .cancelacion = true,
        .detalles = {Detail("10", "10"), Detail("20", "20"), Detail("5", "5")},
        .pagos = {Payment(9, "35")}},
       "[CancT= 5010]",
       "43",
       "07/12/2026"},
      {"one line of four, same day",
       {SaleLine{.venda = 11, .coo = "5011", .terminal = "3"}.Sql(),
        SaleLine{.venda = 11,
                 .seq = 2,
                 .cancelamento = "'2026-12-07'",
                 .codcanc = "44",
                 .unit = "12.5",
                 .subtotal = "12.5",
                 .total = "12.5",
                 .automatico = "12.5",
                 .coo = "5011",
                 .terminal = "3"}
            .Sql(),
        SaleLine{.venda = 11, .seq = 3, .coo = "5011", .terminal = "3"}.Sql(),
        SaleLine{.venda = 11, .seq = 4, .coo = "5011", .terminal = "3"}.Sql(),
        TillRow{.venda = 11, .dinheiro = "42.5"}.Sql()},
       "9999",
       {.numero = "-RANDOM",
        .total = "12.5",
        .cancelacion = true,
        .detalles = {Detail("12.5", "12.5")},
        .pagos = {Payment(9, "12.5")}},
       "[CancP= RANDOM]",
       "44",
       ""},
      {"whole sale, same day, net cash below the goods",
       {SaleLine{.venda = 12,
                 .cancelamento = "'2026-12-07'",
                 .codcanc = "45",
                 .unit = "60",
                 .subtotal = "60",
                 .total = "60",
                 .automatico = "60",
                 .coo = "5012",
                 .terminal = "3"}
            .Sql(),
        SaleLine{.venda = 12,
                 .seq = 2,
                 .cancelamento = "'2026-12-07'",
                 .codcanc = "46",
                 .unit = "35",
                 .subtotal = "35",
                 .total = "35",
                 .automatico = "35",
                 .coo = "5012",
                 .terminal = "3"}
            .Sql(),
        TillRow{.venda = 12, .dinheiro = "100", .troco = "10", .table = "caixacancelado"}.Sql()},
       "3",
       {.numero = "-5012",
        .total = "95",
        .cancelacion = true,
        .detalles = {Detail("60", "60"), Detail("35", "35")},
        .pagos = {Payment(9, "90")}},
       "[CancT= 5012]",
       "46",
       ""},
      {"whole sale, net cash above the goods",
       {SaleLine{.venda = 13,
                 .cancelamento = "'2026-12-07'",
                 .codcanc = "47",
                 .unit = "80",
                 .subtotal = "80",
                 .total = "80",
                 .automatico = "80",
                 .coo = "5013"}
            .Sql(),
        TillRow{.venda = 13, .dinheiro = "100", .troco = "10", .table = "caixacancelado"}.Sql()},
       "2",
       {.numero = "-5013",
        .total = "80",
        .cancelacion = true,
        .detalles = {Detail("80", "80")},
        .pagos = {Payment(9, "80")}},
       "[CancT= 5013]",
       "47",
       ""},
      {"non-fiscal sale with a delivery fee and nothing itemised",
       {SaleLine{.venda = 14,
                 .cancelamento = "'2026-12-07'",
                 .codcanc = "48",
                 .unit = "20",
                 .subtotal = "20",
                 .desconto = "1",
                 .total = "19",
                 .automatico = "20",
                 .serie = "'NAO FISCAL'"}
            .Sql(),
        SaleLine{.venda = 14,
                 .seq = 2,
                 .cancelamento = "'2026-12-07'",
                 .codigo = "'XXENTREGAXX'",
                 .unit = "4",
                 .subtotal = "4",
                 .total = "4",
                 .automatico = "4",
                 .serie = "'NAO FISCAL'"}
            .Sql(),
        TillRow{.venda = 14, .table = "caixacancelado"}.Sql()},
       "2",
       {.numero = "-14",
        .total = "20",
        .cancelacion = true,
        .detalles = {Detail("20", "20", "0")},
        .pagos = {Payment(9, "24")}},
       "[CancT= 14]",
       "48",
       ""},
  };
  // Inserting every case up front, rather than one per upload, is what makes the upload pick the
  // next code on its own.
  for (const auto& c : cases) Sql(c.rows);
  ConnectOk();

  // Matches the nine digits of a partial cancellation's numero. These digits are captured so they
  // can be reused in the expected log tag.
  const std::regex random_numero(R"re("numero":"-(\d{9})")re");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The timer is disabled before each upload so the later Enabled check proves the upload
    // re-armed it.
    timer.Disable();
    UploadExpectingClosingResend(c.closing_day, c.till);
    const auto posts = MovementPosts();
    // Exactly one new post per upload.
    ASSERT_EQ(posts.size(), i + 1);
    EXPECT_EQ(posts.back().path, MovementPath(c.till));
    std::string body = posts.back().body;
    std::string tag = c.tag;
    std::smatch m;
    // For a partial cancellation, the digits are read from the body and written into the expected
    // tag. The body is then normalised back to "-RANDOM", so it can be compared with the expected
    // Body().
    if (c.expected.numero == "-RANDOM") {
      ASSERT_TRUE(std::regex_search(body, m, random_numero)) << body;
      // The log names the partial cancellation by the same nine digits.
      tag.replace(tag.find("RANDOM"), 6, m[1].str());
      body = std::regex_replace(body, random_numero, R"("numero":"-RANDOM")");
    }
    EXPECT_EQ(body, c.expected.Body());
    // The regex_replace puts a backslash before each square bracket. For example, "[CancT= 5010]"
    // becomes "\[CancT= 5010\]" before "Ok:\d+" is appended.
    EXPECT_TRUE(HasLogLine(
        std::regex(std::regex_replace(tag, std::regex(R"([\[\]])"), R"(\$&)") + R"(Ok:\d+)")))
        << tag;
    // In case one, codes 41, 42 and 43 all belong to sale 10, so a single upload moves the cursor
    // straight to 43.
    EXPECT_EQ(Cursor(), c.cursor);
    // The in-memory setting must follow the stored cursor, or the next upload would start from a
    // stale code.
    EXPECT_EQ(std::to_string(Service().Settings().zentrovia_ultcancelamento), c.cursor);
    EXPECT_TRUE(timer.Enabled());
    // The interval is in milliseconds: the 9 written later shows up as 9000 here, so 7000 here
    // comes from a setting of 7.
    EXPECT_EQ(timer.Interval(), 7000u);
  }
  // The sales cursor must still read 1000 after all the cancellation uploads.
  EXPECT_EQ(Value("select zentrovia_ultvenda from padrao"), "1000");

  // Nothing above the cursor: nothing is posted, and the settings row is read again (the
  // timer takes an interval changed there by hand).
  Sql({"update padrao set zentrovia_intervalo = 9"});
  // With no code above the cursor, the upload posts nothing and resends nothing. It still re-arms
  // the timer with the interval just changed in the database.
  timer.Disable();
  UploadExpectingClosingResend("", "");
  EXPECT_EQ(MovementPosts().size(), cases.size());
  EXPECT_EQ(Service().Settings().zentrovia_intervalo, 9);
  EXPECT_TRUE(timer.Enabled());
  // A zentrovia_intervalo of 9 gives 9 × 1000 = 9000 ms.
  EXPECT_EQ(timer.Interval(), 9000u);
}

// Sale 21's code 42 lies between sale 20's codes 41 and 43. The cursor therefore stops at 41 after
// the first post, and sale 20 goes out a second time for code 43.
TEST_F(CancellationUploadTest, LowestCodeFirstAndNoCodePassedOver) {
  // Sale 20 cancelled in two steps (codes 41 and 43) around sale 21's code 42, which is
  // stored first.
  Sql({SaleLine{.venda = 21, .cancelamento = "'2026-12-07'", .codcanc = "42", .coo = "5021"}.Sql(),
       SaleLine{.venda = 20, .cancelamento = "'2026-12-07'", .codcanc = "41", .coo = "5020"}.Sql(),
       SaleLine{
           .venda = 20, .seq = 2, .cancelamento = "'2026-12-07'", .codcanc = "43", .coo = "5020"}
           .Sql()});
  ConnectOk();

  // Each pair holds the numero expected in the post and the cursor after that upload.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"-5020", "41"}, {"-5021", "42"}, {"-5020", "43"}};
  // Each upload adds one post and moves the cursor by one code.
  for (size_t i = 0; i < expected.size(); ++i) {
    UploadExpectingClosingResend("", "");
    const auto posts = MovementPosts();
    ASSERT_EQ(posts.size(), i + 1);
    EXPECT_NE(posts[i].body.find(R"("numero":")" + expected[i].first + R"(")"), std::string::npos)
        << posts[i].body;
    EXPECT_EQ(Cursor(), expected[i].second);
  }
  // Sale 20 goes out twice, whole both times.
  EXPECT_EQ(MovementPosts()[2].body, MovementPosts()[0].body);
  // A fourth upload finds nothing above code 43.
  UploadExpectingClosingResend("", "");
  EXPECT_EQ(MovementPosts().size(), expected.size());
}

// Both cancellations are less than a day after a sale of 07/12. Only sale 31, cancelled at 00:05
// on 08/12, counts as a later day. The comparison is by calendar date, not by elapsed time.
TEST_F(CancellationUploadTest, ATimestampCancellationIsALaterDayOnlyOnALaterDate) {
  Sql({"alter table vendas alter column cancelamento type timestamp",
       SaleLine{.venda = 29, .coo = "5029"}.Sql(),
       SaleLine{.venda = 30, .cancelamento = "'2026-12-07 16:25:00'", .codcanc = "41"}.Sql(),
       SaleLine{.venda = 31, .cancelamento = "'2026-12-08 00:05:00'", .codcanc = "42"}.Sql()});
  ConnectOk();

  // Sale 30, cancelled on the sale's own date, resends no closing.
  UploadExpectingClosingResend("", "");
  EXPECT_EQ(Cursor(), "41");
  // Sale 31's later date resends the 07/12 closing for till 2. Sale 29 stays in that closing.
  UploadExpectingClosingResend("07/12/2026", "2");
  EXPECT_EQ(Cursor(), "42");
  EXPECT_EQ(MovementPosts().size(), 2u);
}

// Each failure must leave the cursor at 40, with no closing sent. The timer must still be re-armed
// after the exception.
TEST_F(CancellationUploadTest, APostWithoutVerdictKeepsTheCursorAndTheClosing) {
  Sql({SaleLine{.venda = 39, .coo = "5039"}.Sql(),
       SaleLine{.venda = 40, .cancelamento = "'2026-12-08'", .codcanc = "41", .coo = "5040"}
           .Sql()});
  ConnectOk();
  // The real URL is saved so the connection-refused case can restore it.
  const std::string url = Service().Settings().zentrovia_url1;
  // The fake platform is started and then stopped at once. Its port is therefore known and free,
  // and connecting to it is refused.
  fake::FakePlatform closed;
  const int closed_port = closed.Start(0);
  closed.Stop();

  struct Failure {
    const char* name;
    std::function<void()> set, clear;
  };
  const std::vector<Failure> failures = {
      {"connection refused",
       [&] {
         // Pointing the upload at the stopped port makes the connection fail before any request is
         // answered.
         Service().Settings().zentrovia_url1 = "http://127.0.0.1:" + std::to_string(closed_port);
       },
       [&] { Service().Settings().zentrovia_url1 = url; }},
      {"login refused", [&] { platform_.SetCredentials("zentrovia", "outra"); },
       [&] { platform_.SetCredentials("zentrovia", "zentrovia"); }},
      {"503",
       [&] {
         // The fault hits only movement posts, so login succeeds and the cancellation itself gets
         // a 503.
         fake::Fault fault;
         fault.path_contains = "/movimientos/";
         fault.status = 503;
         platform_.AddFault(fault);
       },
       [&] { platform_.ClearFaults(); }},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    f.set();
    timer.Disable();
    // Every failure reaches the caller as ERESTException.
    EXPECT_THROW(Service().EnviarVendasCanceladas(), ERESTException);
    f.clear();
    EXPECT_EQ(Cursor(), "40");
    EXPECT_EQ(Service().Settings().zentrovia_ultcancelamento, 40);
    EXPECT_TRUE(ClosingPosts().empty());
    EXPECT_TRUE(timer.Enabled());
  }
  // The attempt is still logged under its tag, followed by something other than the Ok verdict.
  EXPECT_TRUE(HasLogLine(std::regex(R"(\[CancT= 5040\].+)")));

  // Once the failures are cleared, the same cancellation goes out and resends the 07/12 closing of
  // till 2.
  UploadExpectingClosingResend("07/12/2026", "2");
  EXPECT_EQ(Cursor(), "41");
  const auto posts = MovementPosts();
  ASSERT_FALSE(posts.empty());
  EXPECT_NE(posts.back().body.find(R"("numero":"-5040")"), std::string::npos);
}

// A database error keeps the cursor where it is. Unreadable data, by contrast, is posted empty and
// passed over, moving the cursor.
TEST_F(CancellationUploadTest, AStoreErrorKeepsTheCursorBrokenDataIsPassedOver) {
  Sql({// A store whose amounts are kept as text.
       "alter table vendas alter column precototal type varchar(21)",
       SaleLine{.venda = 50, .cancelamento = "'2026-12-07'", .codcanc = "41", .coo = "5050"}.Sql(),
       TillRow{.venda = 50, .dinheiro = "10", .table = "caixacancelado"}.Sql(),
       SaleLine{.venda = 51, .cancelamento = "'2026-12-07'", .codcanc = "42", .coo = "5051"}.Sql(),
       "update vendas set precototal = 'R$ 12,50' where venda = 51",
       // The cancelled till record cannot be read for a moment, as when the store goes away
       // while the document is built.
       "alter table caixacancelado alter column naturezadaoperacao to natureza_fora"});
  ConnectOk();

  // Renaming the cancelled-till column makes the build fail with EDatabaseError. Nothing is posted
  // and the cursor stays at 40.
  EXPECT_THROW(Service().EnviarVendasCanceladas(), EDatabaseError);
  EXPECT_TRUE(MovementPosts().empty());
  EXPECT_EQ(Cursor(), "40");

  // With the column restored, sale 50 goes out normally and the cursor moves to 41.
  Sql({"alter table caixacancelado alter column natureza_fora to naturezadaoperacao"});
  Service().EnviarVendasCanceladas();
  ASSERT_EQ(MovementPosts().size(), 1u);
  EXPECT_NE(MovementPosts()[0].body.find(R"("numero":"-5050")"), std::string::npos);
  EXPECT_EQ(Cursor(), "41");

  // An amount written with its currency cannot be read: posted empty, logged, passed over.
  Service().EnviarVendasCanceladas();
  ASSERT_EQ(MovementPosts().size(), 2u);
  // Sale 51's "R$ 12,50" cannot be converted, so the post carries an empty body, yet the cursor
  // still moves to 42.
  EXPECT_EQ(MovementPosts()[1].body, "");
  EXPECT_EQ(Cursor(), "42");
  // Every log line starts with a "dd/mm/yyyy hh:mm:ss - " stamp.
  const std::string ts = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d - )";
  const std::string raw = test::ReadFile(dir() + "Zentrovia.log");
  // The expected log sequence is: a stamped blank line, the EConversionError line, its message, an
  // optional stamped blank line, then the CancT= 5051 tag line.
  EXPECT_TRUE(std::regex_search(
      raw, std::regex(ts + R"(\r\n)" + ts + R"(Erro: EConversionError\r\nMensagem: [^\r]+\r\n)" +
                      "(?:" + ts + R"(\r\n)?)" + ts + R"(\[CancT= 5051\][^\r\n]*\r\n)")))
      << raw;
}

// A partial cancellation's numero depends only on the sale and the code. A repeat post is
// therefore identical, while another sale's partial cancellation gets a different number.
TEST_F(CancellationUploadTest, APartialCancellationPostedAgainKeepsItsNumber) {
  Sql({SaleLine{.venda = 11, .coo = "5011"}.Sql(),
       SaleLine{.venda = 11, .seq = 2, .cancelamento = "'2026-12-07'", .codcanc = "41"}.Sql(),
       SaleLine{.venda = 12, .coo = "5012"}.Sql(),
       SaleLine{.venda = 12, .seq = 2, .cancelamento = "'2026-12-07'", .codcanc = "42"}.Sql()});
  ConnectOk();
  const std::regex numero(R"re("numero":"-(\d{9})")re");
  // Records a failure and returns an empty string when the body has no nine-digit numero.
  auto number_of = [&](const fake::RecordedRequest& post) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(post.body, m, numero)) << post.body;
    return m.size() > 1 ? m[1].str() : "";
  };

  Service().EnviarVendasCanceladas();
  // Posted again, as after a stop between the post and the cursor update.
  Sql({"update padrao set zentrovia_ultcancelamento = 40"});
  Service().GetCredenciaisZentrovia();
  Service().EnviarVendasCanceladas();
  Service().EnviarVendasCanceladas();
  const auto posts = MovementPosts();
  ASSERT_EQ(posts.size(), 3u);
  // The repeat body equals the first post, number included.
  EXPECT_EQ(posts[1].body, posts[0].body);
  // The numbers must equal PartialCancellationNumber for (11, 41) and (12, 42).
  EXPECT_EQ(number_of(posts[0]), std::to_string(movement::PartialCancellationNumber(11, 41)));
  EXPECT_EQ(number_of(posts[2]), std::to_string(movement::PartialCancellationNumber(12, 42)));
  EXPECT_NE(number_of(posts[2]), number_of(posts[0]));
  EXPECT_EQ(Cursor(), "42");
}

// Each step lists every post so far, with the cursor after one more upload.
TEST_F(CancellationUploadTest, WhichSalesACodeStandsFor) {
  Sql({// Code 41 sits on a row that is not cancelled: nothing to post for it.
       SaleLine{.venda = 60, .codcanc = "41", .coo = "5060"}.Sql(),
       // A cancelled surcharge row (code 43) between two product rows of the same sale.
       SaleLine{.venda = 61, .cancelamento = "'2026-12-07'", .codcanc = "42", .coo = "5061"}.Sql(),
       SaleLine{.venda = 61,
                .seq = 2,
                .cancelamento = "'2026-12-07'",
                .codcanc = "43",
                .codigo = "'XXACRESCIMOXX'",
                .unit = "2",
                .subtotal = "2",
                .total = "2",
                .automatico = "2",
                .coo = "5061"}
           .Sql(),
       SaleLine{
           .venda = 61, .seq = 3, .cancelamento = "'2026-12-07'", .codcanc = "44", .coo = "5061"}
           .Sql(),
       // Two sales sharing code 45; sale 63 stored first.
       SaleLine{.venda = 63, .cancelamento = "'2026-12-07'", .codcanc = "45", .coo = "5063"}.Sql(),
       SaleLine{.venda = 62, .cancelamento = "'2026-12-07'", .codcanc = "45", .coo = "5062"}.Sql(),
       // A sale whose code follows the shared one closely is not passed over either.
       SaleLine{.venda = 64, .cancelamento = "'2026-12-07'", .codcanc = "46", .coo = "5064"}
           .Sql()});
  ConnectOk();
  auto numbers = [&] {
    std::vector<std::string> out;
    // A post with no numero is recorded by its whole body, so an empty post would appear as "".
    static const std::regex numero(R"re("numero":"(-?\d+)")re");
    for (const auto& p : MovementPosts()) {
      std::smatch m;
      out.push_back(std::regex_search(p.body, m, numero) ? m[1].str() : p.body);
    }
    return out;
  };
  struct Step {
    std::vector<std::string> posted;
    std::string cursor;
  };
  // Step one posts nothing for code 41 but still moves past it. Step two sends sale 61's three
  // codes as one post. Step three sends sales 62 and 63 together for the shared code 45, in sale
  // order, although 63 was stored first. The last step finds nothing more.
  const std::vector<Step> steps = {
      {{}, "41"},
      {{"-5061"}, "44"},
      {{"-5061", "-5062", "-5063"}, "45"},
      {{"-5061", "-5062", "-5063", "-5064"}, "46"},
      {{"-5061", "-5062", "-5063", "-5064"}, "46"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    Service().EnviarVendasCanceladas();
    EXPECT_EQ(numbers(), steps[i].posted);
    EXPECT_EQ(Cursor(), steps[i].cursor);
  }
  // Code 41 is passed over with a log line naming sale 60.
  EXPECT_TRUE(HasLogLine(std::regex(R"(\[Canc= 41\]Venda 60 sem item cancelado.*)")));
  // The surcharge row counts in the document as the sale's cancelled surcharge.
  EXPECT_NE(MovementPosts()[0].body.find(R"("recargoTotal":2,)"), std::string::npos)
      << MovementPosts()[0].body;
}

// A closing resend that gets no verdict does not hold the cancellation back: the cursor moves
// on the cancellation's own verdict and the closing is owed, kept in the state, and goes out
// once the closings endpoint judges it; the cancellation is never posted again for it.
TEST_F(CancellationUploadTest, AFailedClosingResendIsOwedAndTheCursorMovesOn) {
  // Each failure has its fake closing answer, the message it should log, and the day of the sale
  // whose closing is owed.
  struct Failure {
    const char* name;
    fake::Fault fault;
    std::string message;
    std::string day;  // of the sale, cancelled on 8 December
  };
  const std::vector<Failure> failures = {
      {"503",
       {"/cierresDiarios/", 503, "busy", "text/plain", 0, -1},
       "HTTP/1.1 503 Service Unavailable",
       "04"},
      {"a login page",
       {"/cierresDiarios/", 200, "<html>login</html>", "text/html", 0, -1},
       "Erro: JSON inválido",
       "05"},
      {"an answer about nothing",
       {"/cierresDiarios/", 200, "{}", "application/json", 0, -1},
       "{}",
       "06"},
  };
  Sql({SaleLine{.venda = 39, .coo = "5039"}.Sql()});
  ConnectOk();
  // The codes run 41, 42, 43, so after each failure code - 40 closings are owed. The owed list
  // grows by one and keeps the earlier ones.
  int code = 40;
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    ++code;
    // The day's closing has a sale that stays, and the cancelled one.
    Sql({SaleLine{.venda = 100 + code, .data = "'2026-12-" + f.day + "'", .coo = "5100"}.Sql(),
         SaleLine{.venda = code,
                  .data = "'2026-12-" + f.day + "'",
                  .cancelamento = "'2026-12-08'",
                  .codcanc = std::to_string(code),
                  .coo = std::to_string(5000 + code)}
             .Sql()});
    // Clearing the earlier fault and requests first means this round's counts and fault concern
    // only this sale.
    platform_.ClearFaults();
    platform_.ClearRequests();
    platform_.AddFault(f.fault, "POST", 0);
    Service().EnviarVendasCanceladas();
    // The cursor moves on the cancellation's own verdict, although the closing failed.
    EXPECT_EQ(Cursor(), std::to_string(code));
    EXPECT_EQ(MovementPosts().size(), 1u);
    const auto log = LogMessages();
    ASSERT_GE(log.size(), 3u) << ::testing::PrintToString(log);
    // The last three log messages are the error class, its message and the postponement line. The
    // postponement line gives the retry time and a failure count of 1.
    EXPECT_EQ(log[log.size() - 3], "Erro Reenvio Caixa Total: ERESTException");
    EXPECT_EQ(log[log.size() - 2], "Mensagem: " + f.message);
    EXPECT_EQ(log.back(), "Reenvio do fechamento de caixa " + f.day +
                              "/12/2026 (caixa 2) adiado até 09/12/2026 14:06:07 (falha 1): "
                              "ERESTException - " +
                              f.message);
    EXPECT_EQ(Service().Context().state.owed_closings.size(), static_cast<size_t>(code - 40));
  }
  // Once the endpoint answers, each owed closing goes out when its retry time has come, and no
  // cancellation goes again.
  platform_.ClearFaults();
  platform_.ClearRequests();
  Service().EnviarVendasCanceladas();
  // The endpoint now answers, but nothing is sent before the retry time.
  EXPECT_EQ(ClosingPosts().size(), 0u) << "before its retry time";
  // After 15 minutes the sales job sends every owed closing, but no cancellation again.
  clock.Advance(15 * 60);
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(MovementPosts().size(), 0u);
  EXPECT_EQ(ClosingPosts().size(), failures.size());
  for (const Failure& f : failures)
    EXPECT_TRUE(HasLogLine(std::regex(R"(\[REENVIO-CAIXA:)" + f.day + R"(/12/2026\]Ok:\d+)")));
  EXPECT_TRUE(Service().Context().state.owed_closings.empty());
  // A second run finds nothing owed and sends no more closings.
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(ClosingPosts().size(), failures.size());
}

// The cancellation upload reaches the closing resend only through the job context: a context
// built without it still moves the cancellation's cursor and keeps the closing owed, never
// skips it.
TEST_F(CancellationUploadTest, TheClosingResendComesThroughTheJobContext) {
  Sql({SaleLine{.venda = 39, .coo = "5039"}.Sql(),
       SaleLine{.venda = 40, .cancelamento = "'2026-12-08'", .codcanc = "41", .coo = "5040"}
           .Sql()});
  ConnectOk();
  // std::exchange leaves the context's resend function empty while keeping the real one to put
  // back.
  auto wired = std::exchange(Service().Context().resend_owed_closing, nullptr);
  Service().EnviarVendasCanceladas();
  // Without the function the cursor still moves, and the closing is kept owed rather than skipped.
  EXPECT_EQ(Cursor(), "41");
  EXPECT_EQ(ClosingPosts().size(), 0u);
  EXPECT_EQ(Service().Context().state.owed_closings.size(), 1u);
  Service().Context().resend_owed_closing = std::move(wired);
  // With the function restored, the sales job sends the owed closing a minute later. The
  // cancellation is not posted again.
  clock.Advance(60);
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(ClosingPosts().size(), 1u);
  EXPECT_TRUE(Service().Context().state.owed_closings.empty());
  EXPECT_EQ(MovementPosts().size(), 1u);
}

// A later-day cancellation while the state file cannot be written (a full disk): it is held
// back with its cursor, not posted, until the closing it owes is in the file; after a restart
// both go out once.
TEST_F(CancellationUploadTest, ALaterDayCancellationWaitsUntilItsOwedClosingIsSaved) {
  Sql({SaleLine{.venda = 39, .coo = "5039"}.Sql(),
       SaleLine{.venda = 40, .cancelamento = "'2026-12-08'", .codcanc = "41", .coo = "5040"}
           .Sql()});
  ConnectOk();
  // A directory at the temporary state path makes saving the state fail with EInOutError.
  std::filesystem::create_directory(dir() + "Zentrovia.state.tmp");
  for (int cycle = 0; cycle < 2; ++cycle) {
    // Each attempt fails the same way, posting nothing and keeping the cursor at 40.
    EXPECT_THROW(Service().EnviarVendasCanceladas(), EInOutError);
    EXPECT_EQ(MovementPosts().size(), 0u);
    EXPECT_EQ(Cursor(), "40");
  }
  std::filesystem::remove(dir() + "Zentrovia.state.tmp");
  // After the directory is removed and the service restarted, two uploads still send the
  // cancellation and its closing once each.
  RestartService();
  ConnectOk();
  Service().EnviarVendasCanceladas();
  Service().EnviarVendasCanceladas();
  EXPECT_EQ(Cursor(), "41");
  EXPECT_EQ(MovementPosts().size(), 1u);
  EXPECT_EQ(ClosingPosts().size(), 1u);
  EXPECT_TRUE(Service().Context().state.owed_closings.empty());
}

TEST_F(CancellationUploadTest, AValueReadBeforeTheBuildPassesOnlyItsCancellationOver) {
  // Storing the cancellation date as text lets "ontem" fail to convert while the values are read,
  // before the document is built.
  Sql({"alter table vendas alter column cancelamento type varchar(20)",
       SaleLine{.venda = 70, .cancelamento = "'ontem'", .codcanc = "41", .coo = "5070"}.Sql(),
       SaleLine{.venda = 71, .cancelamento = "'2026-12-07'", .codcanc = "42", .coo = "5071"}
           .Sql()});
  ConnectOk();
  // Sale 70 is posted with an empty body and passed over, and the conversion error is logged.
  Service().EnviarVendasCanceladas();
  ASSERT_EQ(MovementPosts().size(), 1u);
  EXPECT_EQ(MovementPosts()[0].body, "");
  EXPECT_EQ(Cursor(), "41");
  EXPECT_TRUE(HasLogLine(std::regex("Erro: EConversionError")));

  // The next upload sends sale 71 normally, so only the unreadable cancellation was lost.
  Service().EnviarVendasCanceladas();
  ASSERT_EQ(MovementPosts().size(), 2u);
  EXPECT_NE(MovementPosts()[1].body.find(R"("numero":"-5071")"), std::string::npos);
  EXPECT_EQ(Cursor(), "42");
}

}  // namespace
}  // namespace zv
