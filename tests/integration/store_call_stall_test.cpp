// Store calls against a server that stops answering without closing the connection, through
// a relay that holds every byte while keeping the sockets open: each kind of call ends in a
// store error once its deadline passes, the cut touches only the sockets to the store
// server, and the next use attaches again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "store/fb_conn.h"
#include "support/store_fixture.h"
#include "support/tcp_relay.h"

namespace zv {
namespace {

constexpr char kCutText[] = "The store database did not answer for 1 s (";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An empty store reached through a relay on a loopback address of its own.
class StoreCallStallTest : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    if (StoreMissing()) return;
    CreateStore();
    relay = std::make_unique<test::TcpRelay>();
  }

  std::unique_ptr<test::TcpRelay> relay;
};

TEST_F(StoreCallStallTest, EachKindOfCallIsCutAtItsDeadlineAndTheNextUseAttachesAgain) {
  Sql({"create table u (id integer not null primary key)",
       "insert into u (id) with recursive n as (select 1 as i from rdb$database union all "
       "select i + 1 from n where i < 1000) select i from n"});
  TFBConn fb;
  TStoreConnection conn;
  conn.CallDeadline = std::chrono::seconds(1);
  fb.CreateConn(relay->address(), db_path, "3050", "SYSDBA", "pelvoxard", conn);
  fb.ConfigureConnection(conn);
  TStoreQuery q(&conn);
  auto insert = [&](int id) {
    q.ClearSQL();
    q.AddSQL("insert into u (id) values (:id)");
    q.ParamByName("id").AsInteger(id);
    q.ExecSQL();
  };

  struct Case {
    const char* name;
    const char* call;              // as the error names it
    std::function<void()> before;  // runs while bytes pass
    std::function<void()> stalled;
  };
  const std::vector<Case> cases = {
      {"attach", "attaching", [] {},
       [&] {
         TStoreConnection fresh;
         fresh.CallDeadline = std::chrono::seconds(1);
         fb.ConfigureConnection(fresh);
         fresh.Open();
       }},
      {"statement", "running a statement", [&] { insert(-100); }, [&] { insert(-1); }},
      {"rows of a long result", "reading rows",
       [&] {
         q.ClearSQL();
         q.AddSQL("select a.id from u a cross join u b");
         q.Open();
       },
       [&] {
         for (;;) q.Next();
       }},
      {"statement in a transaction", "running a statement",
       [&] {
         conn.StartTransaction();
         insert(-101);
       },
       [&] { insert(-2); }},
      {"commit", "committing",
       [&] {
         conn.StartTransaction();
         insert(-3);
       },
       [&] { conn.Commit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fb.ConnectConn(conn);
    c.before();
    relay->Freeze();
    try {
      c.stalled();
      ADD_FAILURE() << "the stalled call returned";
    } catch (const EDatabaseError& e) {
      EXPECT_TRUE(Contains(e.what(), std::string(kCutText) + c.call + "); the connection was cut"))
          << e.what();
    }
    conn.Rollback();
    relay->Thaw();
    // The next use attaches anew and the work of a cut transaction is not there.
    q.ClearSQL();
    q.AddSQL("select count(*) as n from u where id in (-1, -2, -101)");
    q.Open();
    EXPECT_EQ(q.FieldByName("n").AsInteger(), 0);
    q.ClearSQL();
  }
  // A call that answers in time is not cut.
  insert(5000);
  EXPECT_EQ(Value("select count(*) from u where id = 5000"), "1");
}

// A stalled attach is cut by shutting down the sockets it opened to the store server, and no
// other: a connection the process opened meanwhile to another port goes on working.
TEST_F(StoreCallStallTest, AStalledAttachCutsOnlyItsSocketsToTheStoreServer) {
  // The other connection: to a listener of the test's own on another port, opened while the
  // attach waits.
  namespace rs = test::relay_socket;
  rs::Fd listener = rs::Open();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  relay->Freeze();
  std::atomic<bool> stop{false};
  rs::Fd side = rs::kNone;
  std::thread opener([&] {
    while (relay->Accepted() == 0 && !stop)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    side = rs::Open();
    if (::connect(side, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      rs::Close(side);
      side = rs::kNone;
    }
  });
  TFBConn fb;
  TStoreConnection conn;
  conn.CallDeadline = std::chrono::seconds(1);
  fb.CreateConn(relay->address(), db_path, "3050", "SYSDBA", "pelvoxard", conn);
  fb.ConfigureConnection(conn);
  try {
    conn.Open();
    ADD_FAILURE() << "the stalled attach returned";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(Contains(e.what(), std::string(kCutText) + "attaching); the connection was cut"))
        << e.what();
  }
  stop = true;
  opener.join();
  relay->Thaw();
  ASSERT_NE(side, rs::kNone) << "the other connection was not made";
  // Not shut down: nothing to read (a shut-down socket would read its end at once).
  EXPECT_EQ(rs::Poll(side, 200), 0);
  rs::Close(side);
  rs::Close(listener);
  // The store answers again through the first relay.
  conn.Open();
  EXPECT_TRUE(conn.Connected());
}

}  // namespace
}  // namespace zv
