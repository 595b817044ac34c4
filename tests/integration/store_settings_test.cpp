// GetCredenciaisZentrovia on real `padrao` rows: defaults, the start-date adjustment and the
// state it leaves behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/store_fixture.h"
#include "support/store_rows.h"

namespace zv {
namespace {

using ::testing::ElementsAre;

// The line the service logs once when it is created, ahead of anything its first settings load
// logs.
const char* const kCreated = "Servi\xC3\xA7o criado";
// Logged each time a reload moves the stored start date; its absence means the date was left as it
// was.
const char* const kAdjusted = "Ajuste na data de inicio Zentrovia no banco do Quelmara";

class StoreSettingsTest : public test::StoreFixture {};

// Every settings column is filled, so every field comes from the row. The only log line is
// kCreated, so a start date of 1 December needs no adjustment against the fixture's clock.
TEST_F(StoreSettingsTest, FullRowIsReadIntoTheSettings) {
  sample::SampleOptions o;
  o.days = 1;
  o.sales_per_day = 3;
  o.start = DateTime::FromParts(2026, 12, 1);
  o.url = "http://127.0.0.1:8089/api";
  o.user = "loja";
  o.password = "segredo";
  o.idempresa = "77";
  o.idlocal = "5";
  o.intervalo = 25;
  o.ultvenda = 41;
  o.ultcancelamento = 9;
  o.ultcaixa = DateTime::FromParts(2026, 12, 3);
  o.verificapromo = DateTime::FromParts(2026, 12, 8, 10, 0, 0);
  o.verificareenvio = DateTime::FromParts(2026, 12, 7, 9, 30, 15);
  BuildSample(o);
  Connect();
  const IntegrationSettings& s = Service().Settings();
  EXPECT_EQ(s.zentrovia_usuario, "loja");
  EXPECT_EQ(s.zentrovia_senha, "segredo");
  EXPECT_EQ(s.zentrovia_url1, "http://127.0.0.1:8089/api");
  // The sample sets only one URL, so the second one stays empty.
  EXPECT_EQ(s.zentrovia_url2, "");
  EXPECT_EQ(s.zentrovia_idempresa, "77");
  EXPECT_EQ(s.zentrovia_idlocal, "5");
  EXPECT_EQ(s.zentrovia_intervalo, 25);
  EXPECT_EQ(s.zentrovia_datainicio, DateTime::FromParts(2026, 12, 1));
  EXPECT_EQ(s.zentrovia_ultvenda, 41);
  EXPECT_EQ(s.zentrovia_ultcancelamento, 9);
  EXPECT_EQ(s.zentrovia_ultcaixa, DateTime::FromParts(2026, 12, 3));
  EXPECT_EQ(s.zentrovia_verificapromo, DateTime::FromParts(2026, 12, 8, 10, 0, 0));
  EXPECT_EQ(s.zentrovia_verificareenvio, DateTime::FromParts(2026, 12, 7, 9, 30, 15));
  EXPECT_EQ(s.verificapromo_stored, DateTime::FromParts(2026, 12, 8, 10, 0, 0));
  EXPECT_EQ(s.verificareenvio_stored, DateTime::FromParts(2026, 12, 7, 9, 30, 15));
  EXPECT_EQ(s.cnpj, "12345678000190");
  EXPECT_THAT(LogMessages(), ElementsAre(kCreated));
}

TEST_F(StoreSettingsTest, NullColumnsGiveTheDocumentedDefaults) {
  CreateStore();
  Sql({test::SettingsRow{}.Sql()});
  // The clock is set before Connect, so the adjustment counts back from 15 March.
  clock.Set(DateTime::FromParts(2026, 3, 15, 9, 0, 0));
  // A reload re-enables the timer but keeps its interval, so the 10000 checked at the end is this
  // value.
  timer.SetInterval(10000);
  Connect();
  const IntegrationSettings& s = Service().Settings();
  EXPECT_EQ(s.zentrovia_usuario, "");
  EXPECT_EQ(s.zentrovia_url1, "");
  EXPECT_EQ(s.zentrovia_intervalo, 10);
  EXPECT_EQ(s.zentrovia_idlocal, "1");
  EXPECT_EQ(s.zentrovia_ultvenda, 0);
  EXPECT_EQ(s.zentrovia_ultcancelamento, 0);
  // The closing cursor takes the start date as stored: NULL.
  EXPECT_TRUE(s.zentrovia_ultcaixa.IsZero());
  // Both come from one current_timestamp: two hours and one day back.
  EXPECT_EQ(s.zentrovia_verificapromo.micros() - s.zentrovia_verificareenvio.micros(),
            22LL * 3600 * DateTime::kMicrosPerSecond);
  // What the jobs in parts tie their progress to: NULL, which does not move.
  EXPECT_EQ(s.verificapromo_stored, std::nullopt);
  EXPECT_EQ(s.verificareenvio_stored, std::nullopt);
  EXPECT_EQ(s.cnpj, "12345678000190");
  // NULL start date: two months before 15 March, stored and logged.
  EXPECT_EQ(s.zentrovia_datainicio, DateTime::FromParts(2026, 1, 15));
  EXPECT_EQ(Value("select zentrovia_datainicio from padrao"), "2026-01-15");
  // The order matters: creation comes first, then the adjustment made by the first load.
  EXPECT_THAT(LogMessages(), ElementsAre(kCreated, kAdjusted));
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 10000u);
}

// today is the clock's date at the reload, stored is the row's start date, expected is the date
// after the reload, and adjusted says whether kAdjusted is logged.
struct AdjustCase {
  DateParts today;
  DateParts stored;
  DateParts expected;
  bool adjusted;
};

TEST_F(StoreSettingsTest, StartDateIsKeptWithinTwoCalendarMonths) {
  CreateStore();
  Sql({test::SettingsRow{.cgc = "'1'"}.Sql()});
  // The limit is two calendar months back, clamped to the month's last day. From 31 May it is 31
  // March. From 30 April it is 28 February, since February 2026 has 28 days. 1 January is older
  // than both limits, so it moves up to them.
  const AdjustCase cases[] = {
      {{2026, 5, 31}, {2026, 1, 1}, {2026, 3, 31}, true},
      {{2026, 4, 30}, {2026, 1, 1}, {2026, 2, 28}, true},
      {{2026, 3, 15}, {2026, 1, 15}, {2026, 1, 15}, false},  // exactly the limit stays
      {{2026, 3, 15}, {2026, 2, 1}, {2026, 2, 1}, false},
  };
  // The service is created once, before the loop. kCreated is therefore logged before any case
  // deletes the log, and each Connect only reloads.
  Service();
  for (const auto& c : cases) {
    DateTime stored = DateTime::FromParts(c.stored);
    DateTime expected = DateTime::FromParts(c.expected);
    SCOPED_TRACE(DateTime::FromParts(c.today).ToText() + " / " + stored.ToText());
    Sql({"update padrao set zentrovia_datainicio = '" + stored.ToText().substr(0, 10) +
         "', zentrovia_ultcaixa = null"});
    // With the log removed, LogMessages holds only this case's lines.
    std::remove((dir() + "Zentrovia.log").c_str());
    // The clock is set 15:00:07 into the day, yet the expected dates are at midnight, so the time
    // of day must not leak into the result.
    clock.Set(DateTime::FromParts(c.today).AddSeconds(15 * 3600 + 7));
    Connect();
    const IntegrationSettings& s = Service().Settings();
    EXPECT_EQ(s.zentrovia_datainicio, expected);
    EXPECT_EQ(s.zentrovia_ultcaixa, stored);  // read before the adjustment
    // Value returns a date column as a bare date, so only the first ten characters of ToText are
    // compared.
    EXPECT_EQ(Value("select zentrovia_datainicio from padrao"), expected.ToText().substr(0, 10));
    if (c.adjusted)
      EXPECT_THAT(LogMessages(), ElementsAre(kAdjusted));
    else
      EXPECT_TRUE(LogMessages().empty());
  }
}

// One row has a NULL codigo and the other an empty cgc, so neither is read. The fields keep their
// empty values (idlocal is "", not the "1" a qualifying row gives). The adjustment still updates
// both rows.
TEST_F(StoreSettingsTest, NoQualifyingRowGivesEmptySettingsAndAdjustsEveryRow) {
  CreateStore();
  Sql({test::SettingsRow{.codigo = "null", .cgc = "'1'", .usuario = "'a'"}.Sql(),
       test::SettingsRow{.codigo = "2", .cgc = "''", .usuario = "'b'"}.Sql()});
  clock.Set(DateTime::FromParts(2026, 5, 31, 8, 0, 0));
  Connect();
  TSrvZentrovia& svc = Service();
  EXPECT_TRUE(svc.DbConnected());
  EXPECT_EQ(svc.Settings().zentrovia_usuario, "");
  EXPECT_EQ(svc.Settings().zentrovia_intervalo, 0);
  EXPECT_EQ(svc.Settings().zentrovia_idlocal, "");
  EXPECT_TRUE(svc.Settings().zentrovia_verificapromo.IsZero());
  // 31 May less two months is 31 March, the date now stored in both rows.
  EXPECT_EQ(svc.Settings().zentrovia_datainicio, DateTime::FromParts(2026, 3, 31));
  EXPECT_EQ(Value("select count(*) from padrao where zentrovia_datainicio = '2026-03-31'"), "2");
  EXPECT_THAT(LogMessages(), ElementsAre(kCreated, kAdjusted));
}

TEST_F(StoreSettingsTest, ReloadClosesEveryQueryAndReenablesTheTimer) {
  BuildSample(sample::SampleOptions{});
  Connect();
  TSrvZentrovia& svc = Service();
  svc.Store().StoreQuery2().ClearSQL();
  svc.Store().StoreQuery2().AddSQL("select venda from vendas order by venda");
  svc.Store().StoreQuery2().Open();
  ASSERT_FALSE(svc.Store().StoreQuery2().Eof());
  // The timer is disabled here, so Enabled afterwards shows the reload turned it back on.
  timer.Disable();
  svc.GetCredenciaisZentrovia();
  EXPECT_FALSE(svc.Store().StoreQuery2().Active());
  EXPECT_TRUE(svc.Store().StoreQuery2().Eof());
  EXPECT_TRUE(svc.Store().StoreConnection().Connected());
  EXPECT_EQ(svc.Store().StoreQuery1().SQLText(), "");
  EXPECT_FALSE(svc.Store().StoreQuery1().Active());
  EXPECT_TRUE(timer.Enabled());
  // The query reopens on the fresh attachment.
  svc.Store().StoreQuery2().Open();
  EXPECT_EQ(svc.Store().StoreQuery2().FieldByName("venda").AsInteger(), 1);
}

TEST_F(StoreSettingsTest, AFailedReloadKeepsThePreviousValues) {
  CreateStore();
  Sql({test::SettingsRow{.cgc = "'1'", .usuario = "'antes'", .datainicio = "'2026-12-01'"}.Sql()});
  Connect();
  ASSERT_EQ(Service().Settings().zentrovia_usuario, "antes");
  // Dropping a column the reload selects makes that load fail.
  Sql({"alter table padrao drop zentrovia_senha"});  // the settings query now fails
  timer.Disable();
  Service().GetCredenciaisZentrovia();
  // The failed load leaves the settings from the last good one in place.
  EXPECT_EQ(Service().Settings().zentrovia_usuario, "antes");
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(LogMessages().back(),
            "Falha ao tentar recuperar os dados da Zentrovia do banco do Quelmara");
  // Either way the query is left holding no statement.
  EXPECT_EQ(Service().Store().StoreQuery1().SQLText(), "");
}

}  // namespace
}  // namespace zv
