// -STATUS after the platform refused the password three runs in a row: the error with its
// meaning in the text, and in -STATUS -JSON with its count; the stale last accepted
// document said first; the password in neither.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "base/clock.h"
#include "base/version.h"
#include "fake-platform/fake_platform.h"
#include "support/binary_store_fixture.h"
#include "support/store_fixture.h"

namespace zv {
namespace {

// exit_code stays -1 when popen fails or when the shell did not end with a normal exit.
struct RunResult {
  int exit_code = -1;
  std::string output;
};

// Runs the command through the shell and gathers its whole stdout in 4 KiB reads until fread
// returns 0. stderr is only captured when the command redirects it itself, as with "2>&1".
RunResult RunCommand(const std::string& command) {
  RunResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // pclose waits for the shell and returns a wait status, decoded with the same macros as waitpid.
  const int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class StatusExplanationsTest : public test::StoreFixture {
 protected:
  // When the store is missing, SetUp returns before anything below, so platform stays null and exe
  // empty. The platform must be started before the sample, since RecentSample reads from it.
  void SetUp() override {
    StoreFixture::SetUp();
    if (StoreMissing()) return;
    platform = test::StartStorePlatform();
    sample::SampleOptions o = test::RecentSample(*platform, 1, 1, 3, true);
    o.password = "senha-velha";  // not the platform's any more
    // With this password, every -SYNC run below is refused by the platform.
    BuildSample(o);
    WriteIni("localhost", db_path);
    // dir() is joined here without a separator, so it already ends with one.
    exe = dir() + "SrvZentrovia";
    std::filesystem::copy_file(ZV_SERVICE_BINARY, exe);
  }

  std::unique_ptr<fake::FakePlatform> platform;
  std::string exe;
};

TEST_F(StatusExplanationsTest, ARefusedPasswordIsExplainedAndCountedInTextAndJson) {
  // Three refused runs, each exiting with 2, are what make the count of 3 that the report must
  // show.
  for (int run = 0; run < 3; ++run) {
    const RunResult sync = RunCommand(exe + " -SYNC -NOPROBE 2>&1");
    ASSERT_EQ(sync.exit_code, 2) << sync.output;
  }
  EXPECT_EQ(Value("select zentrovia_ultvenda from padrao"), "0") << "nothing moved";

  const RunResult text = RunCommand(exe + " -STATUS 2>&1");
  EXPECT_EQ(text.exit_code, 0) << text.output;
  EXPECT_NE(text.output.find(VersionText()), std::string::npos) << text.output;
  // Both positions are checked against npos before EXPECT_LT compares them, so the order check
  // only means something when both texts were found.
  const size_t stale = text.output.find("ATTENTION: No document accepted by the platform");
  const size_t problem = text.output.find(
      "3 times  ERRO no Timer: ERESTException - Usuário e/ou senha inválidos\n"
      "      The platform refused the user or password of the padrao row");
  EXPECT_NE(stale, std::string::npos) << text.output;
  EXPECT_NE(problem, std::string::npos) << text.output;
  EXPECT_LT(stale, problem) << "the stale document is said first";
  EXPECT_EQ(text.output.find("senha-velha"), std::string::npos) << "never the password";

  // stderr is thrown away so that only the JSON on stdout reaches parse, which throws, and so
  // fails the test, on anything else.
  const RunResult json_run = RunCommand(exe + " -STATUS -JSON 2>/dev/null");
  EXPECT_EQ(json_run.exit_code, 0);
  EXPECT_EQ(json_run.output.find("senha-velha"), std::string::npos) << "never the password";
  const nlohmann::json j = nlohmann::json::parse(json_run.output);
  for (const char* key : {"installation", "cursors", "pending", "next_job", "last_errors"})
    EXPECT_TRUE(j.contains(key)) << key;
  EXPECT_EQ(j["version"], VersionText());
  EXPECT_EQ(j["installation"]["directory"], dir());
  EXPECT_EQ(j["cursors"]["zentrovia_ultvenda"], 0);
  // The expected pending count is worked out separately, as distinct sales whose product is none
  // of the four excluded codes.
  EXPECT_EQ(
      j["pending"]["sales"],
      std::stoll(Value(
          "select count(distinct venda) from vendas where codigoproduto not in ('XXDESCONTOXX', "
          "'XXACRESCIMOXX', 'XXENTREGAXX', 'RECARGACELULAR')")));
  EXPECT_EQ(j["next_job"], "EnviarVendasZentrovia");
  ASSERT_FALSE(j["warnings"].empty());
  ASSERT_FALSE(j["last_errors"].empty());
  // Entry 0 is taken as the newest, and count is only bounded below at 3.
  const nlohmann::json& newest = j["last_errors"][0];
  EXPECT_EQ(newest["line"], "ERRO no Timer: ERESTException - Usuário e/ou senha inválidos");
  EXPECT_GE(newest["count"].get<int>(), 3);
  EXPECT_EQ(newest["meaning"].get<std::string>().rfind("The platform refused the user", 0), 0u);
  // The time must be whole seconds with a date and a time joined by 'T', and nothing after the
  // seconds.
  EXPECT_TRUE(std::regex_match(newest["at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
      << newest["at"];
}

TEST_F(StatusExplanationsTest, JsonWhenTheStoreCannotBeReachedStillNamesTheLogsProblems) {
  // The ini file points at a database that does not exist. One capped -SYNC cycle then logs the
  // connection failure, and its exit code is not checked.
  WriteIni("localhost", dir() + "missing.fdb");
  RunCommand(exe + " -SYNC -NOPROBE -MAXCYCLES 1 2>&1");
  const RunResult json_run = RunCommand(exe + " -STATUS -JSON 2>/dev/null");
  // -STATUS -JSON exits with 2 here and still prints JSON that can be parsed.
  EXPECT_EQ(json_run.exit_code, 2);
  const nlohmann::json j = nlohmann::json::parse(json_run.output);
  EXPECT_EQ(j["installation"]["store"]["connected"], false);
  EXPECT_TRUE(j["cursors"].is_null());
  bool named = false;
  for (const auto& e : j["last_errors"])
    named |= e["line"] == "Falha na conexão com o banco de dados do Quelmara";
  EXPECT_TRUE(named) << j.dump(2);
}

// A log with a year-0000 stamp, a line cut short and binary bytes among good lines: both
// forms of -STATUS give their report, the JSON one valid JSON that still names the good
// lines' problem.
TEST_F(StatusExplanationsTest, ADamagedLogStillGivesTheReportAndValidJson) {
  // Written in binary so the \r\n endings and raw bytes land as given. The explicit length of 9
  // keeps the embedded \x00, where a plain char* would stop at it.
  std::ofstream(dir() + "Zentrovia.log", std::ios::binary)
      << "09/12/2026 14:05:07 - Servi\xe7o criado\r\n"
      << "09/12/0000 14:05:08 - [Venda= 7]Ok:1\r\n"
      << std::string("\x00\xff\x81\x1b[2J\r\n", 9) << "09/12/20\r\n"
      << "09/12/2026 14:05:09 - Falha na conex\xe3o com o banco de dados do Quelmara\r\n";
  const RunResult text_run = RunCommand(exe + " -STATUS 2>&1");
  // Damaged lines must not change the exit code of the text report.
  EXPECT_EQ(text_run.exit_code, 0) << text_run.output;
  EXPECT_NE(text_run.output.find("Falha na conexão com o banco de dados do Quelmara"),
            std::string::npos)
      << text_run.output;
  const RunResult json_run = RunCommand(exe + " -STATUS -JSON 2>/dev/null");
  EXPECT_EQ(json_run.exit_code, 0);
  const nlohmann::json j = nlohmann::json::parse(json_run.output);
  bool named = false;
  for (const auto& e : j["last_errors"])
    named |= e["line"] == "Falha na conexão com o banco de dados do Quelmara";
  EXPECT_TRUE(named) << j.dump(2);
}

}  // namespace
}  // namespace zv
