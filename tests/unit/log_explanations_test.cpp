// The explanations -STATUS gives for the log's lines: in step with the README's table, and
// the digest of a log tail (distinct problems, newest first, counted).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "base/log_texts.h"
#include "base/text.h"
#include "base/timing.h"
#include "jobs/service_state.h"
#include "movements/late_commits.h"
#include "platform/json_helpers.h"
#include "platform/json_writer.h"
#include "service/job_retry.h"
#include "service/job_retry_status.h"
#include "service/log_explanations.h"
#include "service/log_tail.h"
#include "service/status_log.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
const fs::path kReadme = fs::path(__FILE__).parent_path().parent_path().parent_path() / "README.md";

// The first cell of every row of the README's "Reading the log" table.
std::set<std::string> ReadmeLogRows() {
  std::ifstream in(kReadme);
  std::set<std::string> rows;
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## Reading the log";
    if (!in_section || line.rfind("| ", 0) != 0 || line.rfind("| line |", 0) == 0) continue;
    // A cell ends at " | " (a "|" inside backticks never has blanks on both sides).
    const size_t end = line.find(" | ", 2);
    if (end != std::string::npos) rows.insert(line.substr(2, end - 2));
  }
  return rows;
}

TEST(LogExplanations, TheTableAndTheReadmeDescribeTheSameLines) {
  const std::set<std::string> readme = ReadmeLogRows();
  ASSERT_GT(readme.size(), 10u) << "no table read from " << kReadme;
  std::set<std::string> code;
  for (const LogExplanation& e : LogExplanations()) code.insert(e.readme);
  for (const std::string& row : readme)
    EXPECT_EQ(code.count(row), 1u) << "README row without an explanation: " << row;
  for (const std::string& row : code)
    EXPECT_EQ(readme.count(row), 1u) << "explanation without a README row: " << row;
}

TEST(LogExplanations, EachExampleIsExplainedByItsOwnEntryInOneSentence) {
  const std::string none;
  for (const LogExplanation& e : LogExplanations()) {
    const std::string message = e.example, next = e.example_next;
    const LogExplanation* found = ExplainLogLine({none, message, next});
    ASSERT_NE(found, nullptr) << e.id;
    EXPECT_STREQ(found->id, e.id) << message;
    const std::string meaning = e.meaning;
    EXPECT_EQ(meaning.back(), '.') << e.id;
    EXPECT_EQ(meaning.find(". "), std::string::npos) << e.id << ": one sentence";
  }
}

// Lines as the writers build them from the table of log texts: each is explained by the entry
// meant for it, and a line the README shows whole is shown there as the service writes it.
TEST(LogExplanations, TheLinesTheServiceWritesAreExplainedAndShownAsWritten) {
  namespace lt = log_text;
  const std::string none;
  const JobRetry retry{DateTime::FromParts(2026, 12, 10, 14, 6, 0), 2,
                       "ERESTException - HTTP/1.1 503 Service Unavailable"};
  struct Written {
    const char* id;
    std::string line;
    bool whole_in_readme;
  };
  const Written written[] = {
      {"internet-down", lt::kInternetDown, true},
      {"internet-pause", lt::InternetPause(), true},
      {"dns-pause", lt::DnsPause(), false},
      {"store-connect-failed", lt::kStoreConnectFailed, true},
      {"resend-poll-done", lt::kResendPollTag + std::string("10/12/2026") + lt::kResendPollDone,
       true},
      {"number-given-up",
       lt::kSaleTag + std::string("1001") + lt::NumberGivenUp(late_commit::kHoldSeconds), true},
      {"cancellation-nothing-to-post",
       lt::kCancellationCodeTag + std::string("41") + lt::kNothingCancelledHead + "60" +
           lt::kNothingCancelledTail,
       true},
      {"resend-sale", lt::kResendSaleTag + std::string("5001") + lt::kResendSaleBeforeStart, false},
      {"cycle-stuck", lt::CycleStuck(timing::kCycleCeilingSeconds, "EnviarVendasZentrovia"), true},
      {"owed-closing-retry",
       lt::OwedClosingRetry("07/12/2026", "2", "10/12/2026 14:06:00", 2, retry.error), true},
      {"job-retry", RetryLogLine(ZentroviaJob::FechamentoCaixa, retry), true},
      {"state-file-ignored", lt::StateIgnored(kStateFileName, "..."), true},
      {"log-not-renamed", lt::LogNotRenamed("Zentrovia.log", "Zentrovia.1.log", "..."), true},
      {"promotions", lt::kPromotionImportTag + std::string("10/12/2026") + lt::kPromotionsImported,
       false},
      {"promotion-refused", lt::kPromotionErrorPrefix + std::string("EConversionError"), false},
      {"closing-resend-failed", lt::kClosingResendTotalErrorPrefix + std::string("EDatabaseError"),
       false},
      {"store-error", lt::kTimerError + std::string("EDatabaseError - connection lost"), false},
  };
  for (const Written& w : written) {
    const LogExplanation* found = ExplainLogLine({none, w.line, none});
    ASSERT_NE(found, nullptr) << w.line;
    EXPECT_STREQ(found->id, w.id) << w.line;
    if (w.whole_in_readme) {
      EXPECT_NE(std::string(found->readme).find("`" + w.line + "`"), std::string::npos)
          << w.line << " is not in its README row " << found->readme;
    }
  }
}

// A log as the service writes it: Windows-1252, "\r\n", messages over several lines.
std::string Log(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& l : lines) text += Utf8ToWindows1252(l) + "\r\n";
  return text;
}

TEST(LogDigest, DistinctProblemsNewestFirstWithTheirCountsAndLastLine) {
  const std::string text = Log({
      "Mensagem: the end of a message cut by the start of the tail",
      "09/12/2026 08:00:00 - [Venda= 5000]Ok:120",
      "09/12/2026 09:00:00 - [Venda= 5001]Usuário e/ou senha inválidos",
      "09/12/2026 09:00:00 - ERRO no Timer: ERESTException - Usuário e/ou senha inválidos",
      "09/12/2026 09:01:00 - [Venda= 5001]Usuário e/ou senha inválidos",
      "09/12/2026 09:01:00 - ERRO no Timer: ERESTException - Usuário e/ou senha inválidos",
      "09/12/2026 09:02:00 - {\"numero\":\"5001\"}",
      "09/12/2026 09:02:00 - [Venda= 5001]Artigo não encontrado",
      "09/12/2026 09:03:00 - ",
      "09/12/2026 09:03:00 - Erro: EConversionError",
      "Mensagem: 1E30 is not a valid amount",
      "09/12/2026 09:03:00 - [Venda= 5002]Ok:121",
      "09/12/2026 09:04:00 - [Venda= 5003]Usuário e/ou senha inválidos",
      "09/12/2026 09:04:00 - ERRO no Timer: ERESTException - Usuário e/ou senha inválidos",
  });
  const LogDigest d = DigestLog(ParseLogText(text));
  EXPECT_EQ(d.messages, 12u);
  EXPECT_EQ(d.first_at, DateTime::FromParts(2026, 12, 9, 8, 0, 0));
  // The empty document posted for the sale that cannot be built is accepted, but is not
  // taken for a refused document either.
  EXPECT_EQ(d.last_accepted, DateTime::FromParts(2026, 12, 9, 9, 3, 0));
  ASSERT_EQ(d.problems.size(), 3u);
  EXPECT_STREQ(d.problems[0].explanation->id, "password-refused");
  EXPECT_EQ(d.problems[0].count, 3);
  EXPECT_EQ(d.problems[0].last_at, DateTime::FromParts(2026, 12, 9, 9, 4, 0));
  EXPECT_STREQ(d.problems[1].explanation->id, "document-cannot-be-built");
  EXPECT_EQ(d.problems[1].line, "Erro: EConversionError / Mensagem: 1E30 is not a valid amount");
  EXPECT_STREQ(d.problems[2].explanation->id, "document-refused");
  EXPECT_EQ(d.problems[2].line, "[Venda= 5001]Artigo não encontrado");
  EXPECT_EQ(d.problems[2].count, 1);
}

// Whether a backlog drains, from the tail: its start line, unless its end, an error or the
// service's stop or start came after it.
TEST(LogDigest, ABacklogDrainsFromItsLineUntilItsEndAnErrorOrAStop) {
  const std::string start = "09/12/2026 09:00:00 - " + std::string(log_text::kBacklogDraining);
  const std::string post = "09/12/2026 09:00:05 - [Venda= 5001]Ok:120";
  const DateTime since = DateTime::FromParts(2026, 12, 9, 9, 0, 0);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    DateTime expected;
  } cases[] = {
      {"draining", {start, post}, since},
      {"drained",
       {start, post, "09/12/2026 09:01:00 - " + std::string(log_text::kBacklogDrained)},
       DateTime()},
      {"error", {start, "09/12/2026 09:01:00 - ERRO no Timer: EDatabaseError - lost"}, DateTime()},
      {"stopped", {start, "09/12/2026 09:01:00 - Serviço parado"}, DateTime()},
      {"restarted", {start, "09/12/2026 09:01:00 - Serviço iniciado. Primeiro ciclo"}, DateTime()},
      {"a second backlog after an error",
       {start, "09/12/2026 09:01:00 - ERRO no Timer: EDatabaseError - lost",
        "09/12/2026 09:02:00 - " + std::string(log_text::kBacklogDraining)},
       DateTime::FromParts(2026, 12, 9, 9, 2, 0)},
      {"none", {post}, DateTime()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& l : c.lines) text += Log({l});
    EXPECT_EQ(DigestLog(ParseLogText(text)).draining_since, c.expected);
  }
}

// -STATUS names a draining backlog, in text and JSON, only while the store shows work waiting.
TEST(LogTail, TheLogSectionSaysWhenABacklogDrains) {
  const fs::path dir =
      fs::temp_directory_path() / ("zv_log_backlog_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::ofstream(dir / "Zentrovia.log", std::ios::binary)
      << Log({"09/12/2026 09:00:00 - " + std::string(log_text::kBacklogDraining),
              "09/12/2026 09:00:01 - [Venda= 5001]Ok:120"});
  const ManualClock clock(DateTime::FromParts(2026, 12, 9, 9, 1, 0));
  for (int64_t pending : {12, 0}) {
    SCOPED_TRACE(pending);
    std::ostringstream out;
    JsonValue json = JsonValue::Object();
    WriteLogSection(dir.string() + "/", clock, pending, out, &json);
    const JsonValue* since = json.Find("log")->Find("draining_since");
    ASSERT_NE(since, nullptr);
    if (pending > 0) {
      EXPECT_NE(out.str().find("A backlog is draining since 2026-12-09 09:00:00: the cycles "
                               "follow each other without the interval (12 sales and "
                               "cancellations wait)."),
                std::string::npos)
          << out.str();
      EXPECT_EQ(since->Text(), "2026-12-09T09:00:00");
    } else {
      EXPECT_EQ(out.str().find("draining"), std::string::npos) << out.str();
      EXPECT_TRUE(since->IsNull());
    }
  }
  fs::remove_all(dir);
}

TEST(LogTail, OnlyTheLastBytesAreReadFromAWholeLine) {
  const fs::path dir =
      fs::temp_directory_path() / ("zv_log_tail_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string path = (dir / "Zentrovia.log").string();
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 1000; ++i)
      out << Log({"09/12/2026 10:00:00 - [Venda= " + std::to_string(i) + "]Ok:1"});
    out << Log({"09/12/2026 11:00:00 - Falha na conexão de internet."});
  }
  std::string error;
  const std::vector<LogEntry> tail = ReadLogTail(path, 200, &error);
  EXPECT_EQ(error, "");
  ASSERT_FALSE(tail.empty());
  EXPECT_LT(tail.size(), 10u);
  EXPECT_EQ(tail.front().message.rfind("[Venda= ", 0), 0u) << "starts on a whole line";
  EXPECT_EQ(tail.back().message, "Falha na conexão de internet.");

  EXPECT_TRUE(ReadLogTail((dir / "missing.log").string(), 200, &error).empty());
  EXPECT_EQ(error, "") << "a log not written yet is no error";
  fs::remove_all(dir);
}

// Just after a rotation Zentrovia.log holds a line or two: the problems and the retry times
// -STATUS explains come from the file renamed before it, read as one log with the current.
TEST(LogTail, TheFileRenamedBeforeTheCurrentOneIsReadWithIt) {
  const fs::path dir =
      fs::temp_directory_path() / ("zv_log_rotated_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string exe_dir = dir.string() + "/";
  std::ofstream(dir / "Zentrovia.2.log", std::ios::binary)
      << Log({"09/12/2026 08:00:00 - ERRO no Timer: EDatabaseError - lock time-out"});
  std::ofstream(dir / "Zentrovia.1.log", std::ios::binary) << Log(
      {"09/12/2026 09:00:00 - Serviço iniciado. Primeiro ciclo do Zentrovia em 3 minutos.",
       "09/12/2026 09:04:00 - ERRO no Timer: ERESTException - Usuário e/ou senha inválidos",
       "09/12/2026 09:04:00 - Tarefa AtualizaPromo adiada até 09/12/2026 09:06:00 (falha 2): "
       "ERESTException - Usuário e/ou senha inválidos"});
  std::ofstream(dir / "Zentrovia.log", std::ios::binary)
      << Log({"09/12/2026 09:05:00 - Falha na conexão de internet."});

  std::string error;
  const std::vector<LogEntry> all = ReadLogTail(exe_dir + "Zentrovia.log", kLogTailBytes, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(all.size(), 4u) << "Zentrovia.2.log is older than the previous file: not read";
  EXPECT_EQ(all.front().at, DateTime::FromParts(2026, 12, 9, 9, 0, 0));
  EXPECT_EQ(all.back().message, "Falha na conexão de internet.");
  // A budget that ends inside the previous file starts on its next whole line.
  const std::vector<LogEntry> some = ReadLogTail(exe_dir + "Zentrovia.log", 200, &error);
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some.front().message.rfind("Tarefa AtualizaPromo", 0), 0u);

  const ManualClock clock(DateTime::FromParts(2026, 12, 9, 9, 5, 30));
  std::ostringstream out;
  WriteLogSection(exe_dir, clock, 1, out, nullptr);
  const TJobRetryTimes times = WriteJobRetryStatus(out, exe_dir + "Zentrovia.log", clock.Now());
  EXPECT_NE(out.str().find("1 time  ERRO no Timer: ERESTException - Usuário e/ou senha inválidos"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("AtualizaPromo              passed over until 2026-12-09 09:06:00"),
            std::string::npos)
      << out.str();
  EXPECT_TRUE(times.InForce(ZentroviaJob::AtualizaPromo, clock.Now()));

  // The current file gone (a kill just after it was renamed): the previous one still tells.
  fs::remove(dir / "Zentrovia.log");
  EXPECT_EQ(ReadLogTail(exe_dir + "Zentrovia.log", kLogTailBytes, &error).size(), 3u);
  EXPECT_TRUE(ReadJobRetries(exe_dir + "Zentrovia.log").log_found);
  fs::remove_all(dir);
}

// A log that cannot be read from its end (here a folder where the file should be) is reported
// as such, and neither the problems nor the retry times stop the report.
TEST(LogTail, ALogThatCannotBeSoughtIsReportedNotFatal) {
  const fs::path dir =
      fs::temp_directory_path() / ("zv_log_tail_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "Zentrovia.log");
  const std::string path = (dir / "Zentrovia.log").string();
  std::string error;
  EXPECT_TRUE(ReadLogTail(path, kLogTailBytes, &error).empty());
  EXPECT_EQ(error, path + ": it is not a plain file that can be read from its end");
  const RetryLogRead retries = ReadJobRetries(path);
  EXPECT_TRUE(retries.notices.empty());
  fs::remove_all(dir);
}

// A line whose stamp cannot be read is no stamped line: it joins the message before it,
// as any line without a stamp does, and the report goes on.
TEST(LogTail, ALineWithADamagedStampIsReadAsTextAndNeverStopsTheReport) {
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"year 0000", "09/12/0000 10:00:00 - [Venda= 7]Ok:1"},
      {"day 00 of month 00", "00/00/2026 10:00:00 - [Venda= 7]Ok:1"},
      {"31 February", "31/02/2026 10:00:00 - [Venda= 7]Ok:1"},
      {"hour 24", "09/12/2026 24:00:00 - [Venda= 7]Ok:1"},
      {"cut inside the stamp", "09/12/20"},
      {"letters for digits", "O9/12/2026 10:00:00 - [Venda= 7]Ok:1"},
      {"binary", std::string("\x00\xff\x81\x1b[2J\x00 - ", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DateTime at;
    size_t start = 0;
    EXPECT_FALSE(ParseLogStamp(c.line, at, start));
    const std::vector<LogEntry> entries =
        ParseLogText(Log({"09/12/2026 09:00:00 - Serviço executado"}) + c.line + "\r\n" +
                     Log({"09/12/2026 11:00:00 - Falha na conexão de internet."}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Serviço executado\n" + Windows1252ToUtf8(c.line));
    EXPECT_EQ(entries[1].at, DateTime::FromParts(2026, 12, 9, 11, 0, 0));
  }
}

// What -STATUS reads from the log (its section and the job retry times) for each log of the
// fuzz corpus: a report, never an error, and JSON that reads back.
TEST(LogTail, EveryCorpusLogGivesAReportWithJsonThatReadsBack) {
  const fs::path corpus = fs::path(__FILE__).parent_path().parent_path() / "corpus" / "log";
  const fs::path dir =
      fs::temp_directory_path() / ("zv_log_corpus_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string exe_dir = dir.string() + "/";
  int logs = 0;
  for (const char* folder : {"seeds", "findings"}) {
    for (const auto& file : fs::directory_iterator(corpus / folder)) {
      if (file.path().filename().string().front() == '.') continue;
      SCOPED_TRACE(file.path().string());
      ++logs;
      fs::copy_file(file.path(), dir / "Zentrovia.log", fs::copy_options::overwrite_existing);
      std::ostringstream out;
      JsonValue json = JsonValue::Object();
      const ManualClock clock;
      EXPECT_NO_THROW({
        WriteLogSection(exe_dir, clock, 1, out, &json);
        WriteJobRetryStatus(out, exe_dir + "Zentrovia.log", clock.Now());
      });
      const std::optional<JsonValue> back = ParseJson(WriteJson(json, 2));
      ASSERT_TRUE(back.has_value());
      const JsonValue* log = back->Find("log");
      ASSERT_NE(log, nullptr);
      ASSERT_NE(log->Find("messages_read"), nullptr);
      EXPECT_NE(log->Find("messages_read")->Text(), "0");
    }
  }
  EXPECT_GE(logs, 2);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv
