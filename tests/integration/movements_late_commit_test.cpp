// Sales and cancellations committed late: a till takes a number, another till takes the next
// one and commits first. The upload sends the later one and its cursor passes the earlier
// number; that one must still go out, once, when its till commits, also across a restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "service/foreground.h"
#include "store/fb_conn.h"
#include "store/store_query.h"
#include "support/movement_fixture.h"

namespace zv {
namespace {

using test::SaleLine;

// A till of its own: a second attachment to the store whose rows stay uncommitted until
// Commit, as a point-of-sale till in the middle of a sale.
class OpenTill {
 public:
  explicit OpenTill(const std::string& db_path) {
    fb_.CreateConn("localhost", db_path, "3050", "SYSDBA", "pelvoxard", conn_);
    fb_.ConfigureConnection(conn_);
    fb_.ConnectConn(conn_);
    transaction_ = std::make_unique<TStoreTransaction>(conn_);
  }
  void Write(const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) {
      q_.ClearSQL();
      q_.AddSQL(sql);
      q_.ExecSQL();
    }
  }
  void Commit() { transaction_->Commit(); }

 private:
  TFBConn fb_;
  TStoreConnection conn_;
  TStoreQuery q_{&conn_};
  std::unique_ptr<TStoreTransaction> transaction_;
};

class LateCommitTest : public test::MovementFixture {
 protected:
  static SaleLine Sale(int venda) {
    return SaleLine{.venda = venda, .coo = std::to_string(4000 + venda)};
  }
  // The sale documents posted so far, by their "numero", in order.
  std::vector<std::string> Numbers() const {
    std::vector<std::string> out;
    for (const auto& p : MovementPosts()) {
      const size_t at = p.body.find(R"("numero":")");
      const size_t end = at == std::string::npos ? at : p.body.find('"', at + 10);
      out.push_back(at == std::string::npos ? "?" : p.body.substr(at + 10, end - at - 10));
    }
    return out;
  }
  std::string SalesCursor() { return Value("select zentrovia_ultvenda from padrao"); }
  std::string CancellationCursor() { return Value("select zentrovia_ultcancelamento from padrao"); }
};

// One sale per call: sale 1001 is taken first and committed last.
TEST_F(LateCommitTest, ASaleCommittedAfterTheNextOneIsSentOnceAlsoAfterARestart) {
  ConnectOk();
  OpenTill first_till(db_path);
  first_till.Write({Sale(1001).Sql()});
  Sql({Sale(1002).Sql()});

  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5002"}));
  EXPECT_EQ(SalesCursor(), "1002");
  // Nothing of 1001 yet, however often the upload runs.
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers().size(), 1u);

  RestartService();
  ConnectOk();
  first_till.Commit();
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5002", "5001"}));
  EXPECT_EQ(SalesCursor(), "1002");
  EXPECT_TRUE(Service().Context().state.sale_gaps.Empty());
  Service().EnviarVendasZentrovia();
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers().size(), 2u);
}

// Sales and cancellations in order: nothing is remembered and the state file is never written.
TEST_F(LateCommitTest, NumbersInOrderLeaveNothingToRemember) {
  drain_backlog = true;
  Sql({Sale(1001).Sql(), Sale(1002).Sql(), Sale(1003).Sql(), Sale(60).Sql(), Sale(61).Sql(),
       "update vendas set cancelamento = '2026-12-07', codigocancelamento = venda - 19 where "
       "venda in (60, 61)"});
  ConnectOk();
  Service().EnviarVendasZentrovia();
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5001", "5002", "5003", "-4060", "-4061"}));
  EXPECT_TRUE(Service().Context().state.Empty());
  EXPECT_FALSE(std::filesystem::exists(dir() + "Zentrovia.state"));
}

// A drain reads the next sale while the platform answers the one before: the number it passes
// in that read is remembered too.
TEST_F(LateCommitTest, TheDrainsReadAheadPassesNoSaleForGood) {
  drain_backlog = true;
  ConnectOk();
  OpenTill second_till(db_path);
  Sql({Sale(1001).Sql()});
  second_till.Write({Sale(1002).Sql(), SaleLine{.venda = 1002, .seq = 2, .coo = "5002"}.Sql()});
  Sql({Sale(1003).Sql(), Sale(1004).Sql()});

  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5001", "5003", "5004"}));
  EXPECT_EQ(SalesCursor(), "1004");
  second_till.Commit();
  Sql({Sale(1005).Sql()});
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5001", "5003", "5004", "5002", "5005"}));
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers().size(), 5u);
}

// A number taken by a sale of special products only, or one that never turns up, is no sale
// to wait for: the first is passed as always, the second is given up after a day.
TEST_F(LateCommitTest, ANumberThatNeverTurnsUpIsGivenUpAfterADay) {
  Sql({SaleLine{.venda = 1001, .codigo = "'XXENTREGAXX'"}.Sql(), Sale(1004).Sql()});
  ConnectOk();
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5004"}));
  const auto& gaps = Service().Context().state.sale_gaps;
  EXPECT_EQ(gaps.Size(), 2u);
  EXPECT_TRUE(gaps.Has(1002) && gaps.Has(1003));

  clock.Advance(24 * 3600 - 1);
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(gaps.Size(), 2u);
  clock.Advance(1);
  Service().EnviarVendasZentrovia();
  EXPECT_TRUE(gaps.Empty());
  const auto log = LogMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "[Venda= 1002]Número pulado pelo cursor e não gravado no banco em 24 horas; "
                       "não será mais procurado"),
            1);
  Sql({Sale(1003).Sql()});
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers().size(), 1u);
}

// Cancellation codes: the first till cancels sale 60 and takes code 41, the second cancels
// sale 61 with code 42 and commits first.
TEST_F(LateCommitTest, ACancellationCommittedAfterTheNextOneIsPostedOnceAlsoAfterARestart) {
  Sql({Sale(60).Sql(), Sale(61).Sql()});
  ConnectOk();
  OpenTill first_till(db_path);
  first_till.Write(
      {"update vendas set cancelamento = '2026-12-07', codigocancelamento = 41 "
       "where venda = 60"});
  Sql({"update vendas set cancelamento = '2026-12-07', codigocancelamento = 42 where venda = 61"});

  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"-4061"}));
  EXPECT_EQ(CancellationCursor(), "42");
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers().size(), 1u);

  RestartService();
  ConnectOk();
  first_till.Commit();
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"-4061", "-4060"}));
  EXPECT_EQ(CancellationCursor(), "42");
  EXPECT_TRUE(Service().Context().state.cancellation_gaps.Empty());
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers().size(), 2u);
}

// A state file that cannot be written (a full disk): the sales in order keep going out, while
// the sale whose cursor move would pass a number not yet committed waits, unposted, until the
// number is in the file. A restart then still finds the number.
TEST_F(LateCommitTest, ANumberPassedIsInTheStateFileBeforeTheCursorPassesIt) {
  Sql({Sale(1001).Sql(), Sale(1003).Sql()});
  ConnectOk();
  std::filesystem::create_directory(dir() + "Zentrovia.state.tmp");
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5001"}));
  EXPECT_EQ(SalesCursor(), "1001");
  for (int cycle = 0; cycle < 2; ++cycle) {
    EXPECT_THROW(Service().EnviarVendasZentrovia(), EInOutError);
    EXPECT_EQ(Numbers().size(), 1u);
    EXPECT_EQ(SalesCursor(), "1001");
  }

  std::filesystem::remove(dir() + "Zentrovia.state.tmp");
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5001", "5003"}));
  EXPECT_EQ(SalesCursor(), "1003");
  RestartService();
  ConnectOk();
  Sql({Sale(1002).Sql()});
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5001", "5003", "5002"}));
  EXPECT_TRUE(Service().Context().state.Empty());
}

// A number whose row the store holds is never given up: sale 1001, committed late, is refused
// for more than a day (the platform down over a weekend), then goes out once it is back.
TEST_F(LateCommitTest, ALateSaleTheStoreHoldsIsSentHoweverLongThePlatformRefusesIt) {
  ConnectOk();
  OpenTill first_till(db_path);
  first_till.Write({Sale(1001).Sql()});
  Sql({Sale(1002).Sql()});
  Service().EnviarVendasZentrovia();
  first_till.Commit();
  platform_.AddFault({"/movimientos/", 503, "down", "text/plain", 0, -1});
  for (int day = 0; day < 2; ++day) {
    EXPECT_ANY_THROW(Service().EnviarVendasZentrovia());
    clock.Advance(24 * 3600 + 60);
  }
  platform_.ClearFaults();
  Service().EnviarVendasZentrovia();
  const std::vector<std::string> numbers = Numbers();
  EXPECT_EQ(numbers.back(), "5001");
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), "5001"), 3);
  EXPECT_TRUE(Service().Context().state.Empty());
  const auto log = LogMessages();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("pulado") != l.npos; }),
            0);
}

// Two sales cancelled under one code that a till committed late: both cancellations go out.
TEST_F(LateCommitTest, EverySaleAtALateCancellationCodeIsPosted) {
  Sql({Sale(60).Sql(), Sale(61).Sql(), Sale(62).Sql()});
  ConnectOk();
  OpenTill first_till(db_path);
  first_till.Write(
      {"update vendas set cancelamento = '2026-12-07', codigocancelamento = 41 "
       "where venda in (60, 62)"});
  Sql({"update vendas set cancelamento = '2026-12-07', codigocancelamento = 42 where venda = 61"});
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"-4061"}));
  first_till.Commit();
  Service().EnviarVendasZentrovia();
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"-4061", "-4060", "-4062"}));
  EXPECT_TRUE(Service().Context().state.cancellation_gaps.Empty());
}

// A cursor that jumps further than the numbers looked at says which numbers it gives up.
TEST_F(LateCommitTest, ACursorMovePassingMoreThanIsRememberedSaysWhatItGivesUp) {
  Sql({Sale(1001).Sql(), Sale(1100).Sql()});
  ConnectOk();
  Service().EnviarVendasZentrovia();
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5001", "5100"}));
  const auto log = LogMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "[Venda= 1002-1035]Números pulados pelo cursor sem serem lembrados; não "
                       "serão enviados"),
            1)
      << ::testing::PrintToString(log);
  EXPECT_EQ(Service().Context().state.sale_gaps.Size(), 64u);
}

// -STATUS shows what the state file holds; a damaged file is shown as such, and the service
// that starts beside it logs it and works on.
TEST_F(LateCommitTest, TheStateFileIsShownByStatusAndADamagedOneStopsNothing) {
  Sql({Sale(1002).Sql()});
  WriteIni("localhost", db_path);
  ConnectOk();
  Service().EnviarVendasZentrovia();
  auto status = [&](bool json) {
    std::ostringstream out;
    EXPECT_EQ((json ? RunStatusReportJson : RunStatusReport)(dir(), clock, out), kExitOk);
    return out.str();
  };
  EXPECT_NE(status(false).find("sale numbers passed, looked for      1001 (since 2026-12-09 "
                               "14:05:07)\n"),
            std::string::npos)
      << status(false);
  const std::string json = status(true);
  EXPECT_NE(json.find(R"("number": 1001)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("damaged": null)"), std::string::npos) << json;

  // A damaged file, one whose date cannot be, and one of another store: each is shown by
  // -STATUS and logged by the service, which starts without it. Sale 1001 (passed above, in the
  // store now) is what each of them would have sent.
  Sql({Sale(1001).Sql()});
  struct Case {
    std::string text;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"\x01garbage", "not a state file of this service (first line)"},
      {"SrvZentrovia state 2\nsale-gap\t1001\t2026-02-30 14:05:07.000000\n",
       "line 2 cannot be read"},
      {"SrvZentrovia state 2\nstore\tCNPJ 99999999000199\nsale-gap\t1001\t2026-12-09 "
       "14:05:07.000000\n",
       "it belongs to another store (CNPJ 99999999000199)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RestartService();
    std::ofstream(dir() + "Zentrovia.state", std::ios::binary | std::ios::trunc) << c.text;
    const std::string why =
        "Arquivo de estado Zentrovia.state ignorado: " + c.why + "; o serviço começa sem ele";
    EXPECT_NE(status(false).find("  " + why + "\n"), std::string::npos) << status(false);
    EXPECT_EQ(status(true).find(R"("damaged": null)"), std::string::npos);
    ConnectOk();
    const auto log = LogMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), why), 1);
    EXPECT_TRUE(Service().Context().state.Empty());
    Service().EnviarVendasZentrovia();
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"5002"}));
    std::filesystem::remove(dir() + "Zentrovia.log");
  }
}

}  // namespace
}  // namespace zv
