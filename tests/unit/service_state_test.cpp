// The state file: what it holds comes back whole after a restart, a save writes what changed
// and not the whole file, a kill in the middle of a save costs nothing but that save, and a
// file that is damaged in any way or belongs to another store is logged and ignored, never a
// reason for the service not to start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "jobs/service_state.h"
#include "support/temp_dir.h"

namespace zv {
namespace {

const DateTime kNow = DateTime::FromParts(2026, 12, 9, 14, 5, 7);

ServiceState FullState() {
  ServiceState s;
  s.SetStore("CNPJ 12345678000199");
  s.sale_gaps.Remember({1001}, DateTime::FromParts(2026, 12, 9, 14, 5, 7, 250));
  s.sale_gaps.Remember({1003}, DateTime::FromParts(2026, 12, 9, 14, 6, 0));
  s.cancellation_gaps.Remember({41}, DateTime::FromParts(2026, 12, 8, 23, 59, 59, 999999));
  s.resend_poll.Resume(DateTime::FromParts(2026, 12, 8, 8, 0, 0));
  s.resend_poll.MarkDone("MOVIMIENTOS|07/12/2026||0|venda 5");
  s.resend_poll.MarkDone("CIERRES_DIARIOS|07/12/2026|2|0|caixa 2");
  // A fresh installation: the import's stamp is NULL in the store.
  s.promotion_import.Resume(std::nullopt);
  s.promotion_import.MarkDone("1005");
  s.promotion_import.MarkDone("1007");
  OwedClosing* a = s.owed_closings.Owe(DateTime::FromParts(2026, 12, 7), "2", kNow);
  s.owed_closings.Failed(*a, kNow.AddSeconds(300));
  s.owed_closings.Failed(*a, kNow.AddSeconds(300));
  s.owed_closings.Failed(*a, kNow.AddSeconds(300));
  a->done.MarkDone("devido|caixa 2");
  s.owed_closings.Owe(DateTime::FromParts(2026, 12, 6), "", kNow);  // a till left empty
  s.kept_cursors.Keep("zentrovia_ultvenda", 1004);
  s.closings_counted.NoteTill(DateTime::FromParts(2026, 12, 8), "2",
                              {Money::Parse("10.5"), Money(), 3, 0}, kNow.Date());
  s.closings_counted.NoteDayClosed(DateTime::FromParts(2026, 12, 8), kNow.Date());
  return s;
}

std::vector<std::string> NoLog;

ServiceState Loaded(const StateFile& file, std::vector<std::string>& log = NoLog) {
  ServiceState s;
  file.Load(s, [&](const std::string& m) { log.push_back(m); });
  return s;
}

TEST(ServiceStateFile, WhatIsSavedComesBackWhole) {
  test::TempDir dir;
  const StateFile file(dir.dir() + kStateFileName);
  ServiceState saved = FullState();
  file.Save(saved);
  EXPECT_FALSE(std::filesystem::exists(dir.dir() + kStateFileName + ".tmp"));

  std::vector<std::string> log;
  ServiceState loaded;
  loaded.sale_gaps.Remember({7}, DateTime());  // what was in memory before goes
  file.Load(loaded, [&](const std::string& m) { log.push_back(m); });
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(loaded.Serialize(), saved.Serialize());
  EXPECT_EQ(loaded.Store(), "CNPJ 12345678000199");
  EXPECT_EQ(loaded.sale_gaps.All(), saved.sale_gaps.All());
  EXPECT_EQ(loaded.cancellation_gaps.All(), saved.cancellation_gaps.All());
  EXPECT_EQ(loaded.resend_poll.Stamp(), saved.resend_poll.Stamp());
  EXPECT_EQ(loaded.resend_poll.Keys(), saved.resend_poll.Keys());
  EXPECT_EQ(loaded.promotion_import.Stamp(), std::nullopt);
  EXPECT_EQ(loaded.promotion_import.Keys(), saved.promotion_import.Keys());
  ASSERT_EQ(loaded.owed_closings.size(), 2u);
  EXPECT_EQ(loaded.owed_closings[0].retry_at, kNow.AddSeconds(300));
  EXPECT_EQ(loaded.owed_closings[0].failures, 3);
  EXPECT_TRUE(loaded.owed_closings[0].done.Done("devido|caixa 2"));
  EXPECT_EQ(loaded.owed_closings[1].till, "");
  EXPECT_EQ(loaded.owed_closings[1].done.Size(), 0u);
  EXPECT_EQ(loaded.kept_cursors.Of("zentrovia_ultvenda"), 1004);
  EXPECT_EQ(loaded.closings_counted.Posted(DateTime::FromParts(2026, 12, 8), "2"),
            (ClosingFigures{Money::Parse("10.5"), Money(), 3, 0}));
  EXPECT_EQ(loaded.closings_counted.Posted(DateTime::FromParts(2026, 12, 8), "3"),
            ClosingFigures{});

  // Changes made after a load go to the file too, and what they undo stays undone.
  loaded.sale_gaps.Forget(1001);
  loaded.resend_poll.Finish();
  loaded.owed_closings.Settle(loaded.owed_closings[0]);
  loaded.owed_closings.Afresh(loaded.owed_closings[0]);
  loaded.kept_cursors.Stored("zentrovia_ultvenda");
  // A week later the closings of 8 December are forgotten, and a new day's are kept.
  const DateTime later = DateTime::FromParts(2026, 12, 16);
  loaded.closings_counted.NoteTill(later.AddDays(-1), "4", {Money::Parse("1"), Money(), 1, 0},
                                   later);
  file.Save(loaded);
  const ServiceState again = Loaded(file);
  EXPECT_EQ(again.Serialize(), loaded.Serialize());
  EXPECT_FALSE(again.closings_counted.Posted(DateTime::FromParts(2026, 12, 8), "2"));
  EXPECT_EQ(again.closings_counted.Posted(later.AddDays(-1), "4"),
            (ClosingFigures{Money::Parse("1"), Money(), 1, 0}));
  EXPECT_FALSE(again.sale_gaps.Has(1001));
  EXPECT_FALSE(again.resend_poll.Active());
  EXPECT_EQ(again.owed_closings.size(), 1u);
  EXPECT_TRUE(again.kept_cursors.All().empty());
}

TEST(ServiceStateFile, NoFileIsAnEmptyStateAndNothingToSay) {
  test::TempDir dir;
  std::vector<std::string> log;
  ServiceState s = FullState();
  StateFile(dir.dir() + kStateFileName).Load(s, [&](const std::string& m) { log.push_back(m); });
  EXPECT_TRUE(s.Empty());
  EXPECT_TRUE(log.empty());
}

// A long resend poll marks thousands of documents: each save appends its change, and the file
// is written whole only now and then, to compact it.
TEST(ServiceStateFile, ASaveAppendsWhatChangedAndAKillCutsOnlyTheLastLine) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / kStateFileName;
  const StateFile file(path.string());
  ServiceState s;
  s.resend_poll.Resume(std::nullopt);
  s.resend_poll.MarkDone("first");
  file.Save(s);
  uintmax_t size = std::filesystem::file_size(path);
  int rewrites = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string key = "MOVIMIENTOS|07/12/2026||0|venda " + std::to_string(i);
    s.resend_poll.MarkDone(key);
    file.Save(s);
    const uintmax_t now = std::filesystem::file_size(path);
    if (now == size + key.size() + sizeof("progress-done\tresend\tNULL\t\n") - 1) {
      size = now;
      continue;
    }
    ++rewrites;
    size = now;
  }
  EXPECT_EQ(rewrites, 0);
  // Forgetting it all makes most of the file dead lines: it is compacted.
  s.resend_poll.Finish();
  s.sale_gaps.Remember({5}, kNow);
  for (int i = 0; i < 2000; ++i) {
    s.sale_gaps.Forget(5);
    s.sale_gaps.Remember({5}, kNow);
    file.Save(s);
  }
  EXPECT_LT(std::filesystem::file_size(path), 200000u);
  EXPECT_EQ(Loaded(file).Serialize(), s.Serialize());

  // A kill in the middle of an append leaves a last line without its end: it never counted.
  s.sale_gaps.Remember({6}, kNow);
  file.Save(s);
  std::ofstream(path, std::ios::binary | std::ios::app) << "sale-gap\t7\t2026-12-";
  std::vector<std::string> log;
  ServiceState after_kill = Loaded(file, log);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(after_kill.Serialize(), s.Serialize());
  // The next save does not build on the cut line.
  after_kill.sale_gaps.Remember({8}, kNow);
  file.Save(after_kill);
  EXPECT_TRUE(Loaded(file, log).sale_gaps.Has(8));
  EXPECT_TRUE(log.empty());
}

// The file of the version before is read, and written in this version at the next save.
TEST(ServiceStateFile, AFileOfThePreviousVersionIsRead) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / kStateFileName;
  std::ofstream(path, std::ios::binary)
      << "SrvZentrovia state 1\n"
         "sale-gap\t1001\t2026-12-09 14:05:07.000250\n"
         "resend-poll\t2026-12-08 08:00:00.000000\n"
         "resend-done\tMOVIMIENTOS|07/12/2026||0|venda 5\n"
         "promotion-import\t2026-12-09 13:00:00.000000\n"
         "promotion-done\t1005\n"
         "owed-closing\t2026-12-07 00:00:00.000000\t2026-12-09 14:05:07.000000\t"
         "2026-12-09 14:10:07.000000\t3\t2\n"
         "owed-closing-done\tdevido|caixa 2\n"
         "end\n";
  const StateFile file(path.string());
  std::vector<std::string> log;
  ServiceState s = Loaded(file, log);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(s.sale_gaps.Has(1001));
  EXPECT_EQ(s.resend_poll.Stamp(), DateTime::FromParts(2026, 12, 8, 8, 0, 0));
  EXPECT_TRUE(s.resend_poll.Done("MOVIMIENTOS|07/12/2026||0|venda 5"));
  EXPECT_EQ(s.promotion_import.Stamp(), DateTime::FromParts(2026, 12, 9, 13, 0, 0));
  EXPECT_TRUE(s.promotion_import.Done("1005"));
  ASSERT_EQ(s.owed_closings.size(), 1u);
  EXPECT_TRUE(s.owed_closings[0].done.Done("devido|caixa 2"));
  file.BindToStore(s, "CNPJ 1", [&](const std::string& m) { log.push_back(m); });
  file.Save(s);
  EXPECT_EQ(test::ReadFile(path).rfind("SrvZentrovia state 2\nstore\tCNPJ 1\n", 0), 0u);
  EXPECT_EQ(Loaded(file, log).Serialize(), s.Serialize());
  EXPECT_TRUE(log.empty());
}

// The progress of a job in parts belongs to the stamp the store holds, NULL included: the same
// stamp goes on, another starts afresh.
TEST(ServiceStateFile, AJobsProgressGoesOnUnderTheSameStampOnly) {
  const DateTime stamp = DateTime::FromParts(2026, 12, 8, 8, 0, 0);
  struct Case {
    std::optional<DateTime> before, after;
    bool kept;
  };
  const std::vector<Case> cases = {{std::nullopt, std::nullopt, true},
                                   {stamp, stamp, true},
                                   {std::nullopt, stamp, false},
                                   {stamp, std::nullopt, false},
                                   {stamp, stamp.AddSeconds(1), false}};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    JobProgress p;
    p.Resume(c.before);
    p.MarkDone("a");
    EXPECT_EQ(p.Resume(c.after), c.kept);
    EXPECT_EQ(p.Done("a"), c.kept);
  }
}

TEST(ServiceStateFile, ADamagedFileIsLoggedAndTheStateStartsEmpty) {
  const std::string v1 = "SrvZentrovia state 1\n";
  const std::string v2 = "SrvZentrovia state 2\n";
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"empty", "", "the file is empty"},
      {"an old file without its last line", v1 + "sale-gap\t10\t2026-12-09 14:05:07.000000\n",
       "the file ends before its last line"},
      {"an old file with text after its end", v1 + "end\nsale-gap\t1\t2026-12-09 14:05:07.000000\n",
       "text after the end, line 3"},
      {"another file", "[Dorvali]\r\nServidor=x\r\n",
       "not a state file of this service (first line)"},
      {"a number that is none", v2 + "sale-gap\t10x\t2026-12-09 14:05:07.000000\n",
       "line 2 cannot be read"},
      {"a month that is none", v2 + "sale-gap\t10\t2026-13-09 14:05:07.000000\n",
       "line 2 cannot be read"},
      {"30 February", v2 + "sale-gap\t10\t2026-02-30 14:05:07.000000\n", "line 2 cannot be read"},
      {"29 February of a common year",
       v2 + "owed-closing\t2027-02-29 00:00:00.000000\t2026-12-09 14:05:07.000000\t"
            "2026-12-09 14:05:07.000000\t0\t2\n",
       "line 2 cannot be read"},
      {"30 February in an old file", v1 + "sale-gap\t10\t2026-02-30 14:05:07.000000\nend\n",
       "line 2 cannot be read"},
      {"a line of no kind", v2 + "sale-gap 10\n", "line 2 cannot be read"},
      {"a mark of a closing not owed", v2 + "owed-closing-done\t2026-12-07 00:00:00.000000\t2\tx\n",
       "line 2 cannot be read"},
      {"a stamp that is none", v2 + "progress-done\tresend\tnull\tx\n", "line 2 cannot be read"},
      {"a damaged line before good ones",
       v2 + "cursor\tzentrovia_ultvenda\t\nsale-gap\t10\t2026-12-09 14:05:07.000000\n",
       "line 2 cannot be read"},
      {"bytes of anything", std::string("\0\xff\xfe\n\x01\x02", 6), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::ofstream(dir.path() / kStateFileName, std::ios::binary) << c.text;
    std::vector<std::string> log;
    ServiceState s = FullState();
    StateFile(dir.dir() + kStateFileName).Load(s, [&](const std::string& m) { log.push_back(m); });
    EXPECT_TRUE(s.Empty());
    ASSERT_EQ(log.size(), 1u);
    const std::string prefix = "Arquivo de estado Zentrovia.state ignorado: ";
    EXPECT_EQ(log[0].rfind(prefix + c.why, 0), 0u) << log[0];
    EXPECT_TRUE(log[0].ends_with("; o serviço começa sem ele")) << log[0];
  }
}

// A file put beside a service of another store (a copied installation) is set aside like a
// damaged one; the store's own file is kept.
TEST(ServiceStateFile, AFileOfAnotherStoreIsIgnored) {
  test::TempDir dir;
  const StateFile file(dir.dir() + kStateFileName);
  ServiceState saved = FullState();
  file.Save(saved);
  for (const std::string& store : {std::string("CNPJ 12345678000199"), std::string("CNPJ 9")}) {
    SCOPED_TRACE(store);
    std::vector<std::string> log;
    ServiceState s = Loaded(file, log);
    file.BindToStore(s, store, [&](const std::string& m) { log.push_back(m); });
    const bool own = store == saved.Store();
    EXPECT_EQ(s.sale_gaps.Has(1001), own);
    EXPECT_EQ(s.Store(), store);
    ASSERT_EQ(log.size(), own ? 0u : 1u);
    if (!own) {
      EXPECT_EQ(log[0],
                "Arquivo de estado Zentrovia.state ignorado: it belongs to another store (CNPJ "
                "12345678000199); o serviço começa sem ele");
    }
  }
}

TEST(ServiceStateFile, ALogThatCannotBeWrittenDoesNotStopTheLoad) {
  test::TempDir dir;
  std::ofstream(dir.path() / kStateFileName) << "garbage";
  ServiceState s = FullState();
  StateFile(dir.dir() + kStateFileName).Load(s, [](const std::string&) {
    throw EInOutError("I/O error 28");
  });
  EXPECT_TRUE(s.Empty());
}

TEST(ServiceStateFile, AFileThatCannotBeWrittenRaisesAndKeepsTheChanges) {
  test::TempDir dir;
  ServiceState s = FullState();
  const StateFile missing_dir((dir.path() / "gone" / kStateFileName).string());
  EXPECT_THROW(missing_dir.Save(s), EInOutError);
  EXPECT_TRUE(s.Changes().Any());

  // A directory where the file should be: the rename fails, the old content is untouched.
  const StateFile file(dir.dir() + kStateFileName);
  file.Save(s);
  const std::string before = test::ReadFile(dir.path() / kStateFileName);
  std::filesystem::create_directory(dir.path() / (std::string(kStateFileName) + ".tmp"));
  ServiceState other;
  other.sale_gaps.Remember({1}, kNow);
  EXPECT_THROW(StateFile(dir.dir() + kStateFileName).Save(other), EInOutError);
  EXPECT_EQ(test::ReadFile(dir.path() / kStateFileName), before);
}

}  // namespace
}  // namespace zv
