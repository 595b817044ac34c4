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
  EXPECT_TRUE(Service().Context().state.sale_gaps.empty());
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
  EXPECT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps.count(1002) + gaps.count(1003), 2u);

  clock.Advance(24 * 3600 - 1);
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(gaps.size(), 2u);
  clock.Advance(1);
  Service().EnviarVendasZentrovia();
  EXPECT_TRUE(gaps.empty());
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
  EXPECT_TRUE(Service().Context().state.cancellation_gaps.empty());
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers().size(), 2u);
}

// A state file that cannot be written does not hold the cursor back (that would post the same
// sale again and again): the cursor moves on the verdict, the error follows, and the number
// passed stays in memory until the file can be written.
TEST_F(LateCommitTest, AStateFileThatCannotBeWrittenHoldsNoCursorBack) {
  Sql({Sale(1002).Sql()});
  ConnectOk();
  std::filesystem::create_directory(dir() + "Zentrovia.state.tmp");
  EXPECT_THROW(Service().EnviarVendasZentrovia(), EInOutError);
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5002"}));
  EXPECT_EQ(SalesCursor(), "1002");
  EXPECT_EQ(Service().Context().state.sale_gaps.count(1001), 1u);
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers().size(), 1u);

  std::filesystem::remove(dir() + "Zentrovia.state.tmp");
  Sql({Sale(1001).Sql()});
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5002", "5001"}));
  EXPECT_TRUE(Service().Context().state.Empty());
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

  RestartService();
  std::ofstream(dir() + "Zentrovia.state", std::ios::binary | std::ios::trunc) << "\x01garbage";
  const std::string why =
      "Arquivo de estado Zentrovia.state ignorado: not a state file of this "
      "service (first line); o serviço começa sem ele";
  EXPECT_NE(status(false).find("  " + why + "\n"), std::string::npos) << status(false);
  EXPECT_EQ(status(true).find(R"("damaged": null)"), std::string::npos);
  ConnectOk();
  const auto log = LogMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(), why), 1);
  EXPECT_TRUE(Service().Context().state.Empty());
  Sql({Sale(1003).Sql()});
  Service().EnviarVendasZentrovia();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"5002", "5003"}));
  EXPECT_TRUE(Service().Context().state.Empty());
}

}  // namespace
}  // namespace zv
