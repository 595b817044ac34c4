// -CHECK of the service binary on a real store and the fake platform: a good installation
// passes every check and is left as it was; each broken part fails with its own line.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake-platform/fake_platform.h"
#include "jobs/service_state.h"
#include "os/system.h"
#include "support/binary_store_fixture.h"
#include "support/loopback.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Filled by RunCommand; exit_code stays -1 when the pipe cannot be opened or the child did not
// exit normally (for example, killed by a signal).
struct RunResult {
  int exit_code = -1;
  std::string output;
};

// Runs the command through the shell and collects only its standard output, so callers that want
// error text too must append 2>&1 themselves, as Check does.
RunResult RunCommand(const std::string& command) {
  RunResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // pclose returns the raw wait status, which WEXITSTATUS decodes only when WIFEXITED holds.
  int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Single-quotes a path for the shell with no escaping, so the paths passed here must hold no
// single quote of their own.
std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

// The lines of a -CHECK report between its title and its count.
std::vector<std::string> CheckLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  // The title is dropped before matching so a title that happens to begin with a status word is
  // never counted as a check.
  std::getline(in, line);  // the title
  while (std::getline(in, line)) {
    // rfind(prefix, 0) == 0 is a prefix test; each status word is padded to five characters, so
    // "OK" appears as "OK   ".
    if (line.rfind("OK   ", 0) == 0 || line.rfind("WARN ", 0) == 0 || line.rfind("FAIL ", 0) == 0)
      lines.push_back(line);
  }
  return lines;
}

// Whether the report has a line of this status for this check whose text holds `fragment`.
bool HasLine(const std::string& output, const std::string& status, const std::string& check,
             const std::string& fragment) {
  for (const std::string& line : CheckLines(output)) {
    // Pads the status to the same five columns, e.g. "OK" becomes "OK   " and "FAIL" becomes "FAIL
    // ", so HasLine(out, "OK", "platform", "") matches "OK   platform ...".
    std::string head = status;
    head.resize(5, ' ');
    // The space after the check name keeps "platform" from matching a longer name that starts with
    // it; an empty fragment matches any line, since find("") is 0.
    if (line.rfind(head + check + " ", 0) == 0 && line.find(fragment) != std::string::npos)
      return true;
  }
  return false;
}

// An HTTPS server on loopback whose certificate no one trusts.
class UntrustedTlsServer {
 public:
  explicit UntrustedTlsServer(const test::TempDir& dir) {
    const std::string key = (dir.path() / "key.pem").string();
    const std::string cert = (dir.path() / "cert.pem").string();
    ok_ = std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                       "-keyout '" +
                       key + "' -out '" + cert + "' >/dev/null 2>&1")
                          .c_str()) == 0;
    if (!ok_) return;
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    server_->Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    // Binding before the thread starts means port() is known as soon as the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~UntrustedTlsServer() {
    if (!server_) return;
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  bool ok_ = false;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

class InstallationCheckTest : public test::StoreFixture {
 protected:
  // When the store is missing the fixture returns before anything is built, leaving platform null
  // and exe empty.
  void SetUp() override {
    StoreFixture::SetUp();
    if (StoreMissing()) return;
    platform = test::StartStorePlatform();
    BuildSample(test::RecentSample(*platform, 2, 2, 4, false));
    WriteIni("localhost", db_path);
    exe = dir() + "SrvZentrovia";
    fs::copy_file(ZV_SERVICE_BINARY, exe);
    // Registered as -INSTALL registers it, in a unit directory of the test's own.
    units = dir() + "units/";
    fs::create_directories(units);
    // Registers the copied binary with its unit file written into the test's own units directory,
    // which is what the registration checks later inspect.
    ASSERT_EQ(RunCommand(Env() + Quoted(exe) + " -INSTALL -SILENT").exit_code, 0);
  }

  std::string Env(const std::string& unit_dir = "") const {
    // Builds a shell environment prefix; an empty argument means the fixture's units directory.
    return "SRVZENTROVIA_UNIT_DIR=" + Quoted(unit_dir.empty() ? units : unit_dir) + " ";
  }
  RunResult Check(const std::string& args = "", const std::string& env = "") {
    // The extra env comes after Env(), so a case's own SRVZENTROVIA_UNIT_DIR is later on the
    // command line and overrides the default.
    return RunCommand(Env() + env + Quoted(exe) + " -CHECK " + args + " 2>&1");
  }

  // Every row of every table of the store, and its generator, as numbers that change with any
  // value: a count and a hash sum per table.
  std::map<std::string, std::string> StoreContent() {
    // Lists user tables that are not views, then per table builds a row expression; the result per
    // table is "count:sum", e.g. a table of 3 rows gives "3:" followed by the sum of each row's
    // hash mod 1000000007.
    std::map<std::string, std::string> content;
    std::istringstream tables(
        Value("select list(trim(rdb$relation_name), ' ') from rdb$relations where "
              "rdb$system_flag = 0 and rdb$view_blr is null"));
    std::string table;
    while (tables >> table) {
      std::istringstream columns(
          Value("select list(trim(rdb$field_name), ' ') from rdb$relation_fields where "
                "rdb$relation_name = '" +
                table + "'"));
      std::string column, row;
      while (columns >> column)
        row += (row.empty() ? "" : " || '|' || ") + std::string("coalesce(cast(") + column +
               " as varchar(2000)), '~')";
      content[table] = Value("select count(*) || ':' || coalesce(sum(mod(hash(" + row +
                             "), 1000000007)), 0) from " + table);
    }
    content["GEN_CESTASPROMOCIONAIS"] =
        Value("select gen_id(GEN_CESTASPROMOCIONAIS, 0) from rdb$database");
    return content;
  }

  std::unique_ptr<fake::FakePlatform> platform;
  std::string exe;
  std::string units;
};

TEST_F(InstallationCheckTest, AGoodInstallationPassesEveryCheckAndIsLeftAsItWas) {
  // A start date the settings load would move: the check reads the row without the load.
  Sql({"update padrao set zentrovia_datainicio = dateadd(-3 month to current_date)"});
  ServiceState state;
  // A remembered sale gap makes the state file non-default, so the byte comparison at the end
  // would notice any rewrite.
  state.sale_gaps.Remember({99999}, SystemClock().Now());
  StateFile(dir() + kStateFileName).Save(state);
  // The service runs: its lock is held, and the check neither waits for it nor is refused.
  InstanceLock running(dir());
  ASSERT_EQ(running.Acquire(), InstanceLock::Result::Acquired);

  const auto store_before = StoreContent();
  const std::string log_before = test::ReadFile(dir() + "Zentrovia.log");
  const std::string state_before = test::ReadFile(dir() + kStateFileName);
  // The log must already exist, or the unchanged-log comparison would pass trivially.
  ASSERT_FALSE(log_before.empty());
  auto summary_before = nlohmann::json::parse(platform->SummaryJson());

  const RunResult text = Check();
  EXPECT_EQ(text.exit_code, 0) << text.output;
  const std::vector<std::string> lines = CheckLines(text.output);
  EXPECT_GE(lines.size(), 25u) << text.output;
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 5), "OK   ") << line;
  for (const char* check :
       {"ini file", "[Dorvali] Caminho", "[SrvZentrovia] DrainSeconds", "Firebird client library",
        "store database", "statements", "zentrovia_senha", "indexes", "zentrovia_ultvenda",
        "store server's clock", "platform", "folder", "state file", "free disk space",
        "service registration", "service running", "zentrovia_ultcaixa"})
    EXPECT_TRUE(HasLine(text.output, "OK", check, "")) << check << "\n" << text.output;
  EXPECT_TRUE(HasLine(text.output, "OK", "service running", "process " + std::to_string(getpid())))
      << text.output;
  EXPECT_EQ(text.output.find("segredo"), std::string::npos) << "the password is never shown";

  const RunResult json = Check("-JSON");
  EXPECT_EQ(json.exit_code, 0) << json.output;
  const nlohmann::json doc = nlohmann::json::parse(json.output);
  EXPECT_EQ(doc["result"], "OK");
  EXPECT_EQ(doc["fail"], 0);
  EXPECT_EQ(doc["warn"], 0);
  // The JSON form must list exactly as many checks as the text form printed status lines.
  ASSERT_EQ(doc["checks"].size(), lines.size());
  EXPECT_EQ(doc["checks"][0]["check"], "ini file");
  EXPECT_EQ(doc["checks"][0]["status"], "OK");

  EXPECT_EQ(StoreContent(), store_before);
  EXPECT_EQ(test::ReadFile(dir() + "Zentrovia.log"), log_before);
  EXPECT_EQ(test::ReadFile(dir() + kStateFileName), state_before);
  // The platform was asked twice for its pending promotions, and received nothing.
  const std::vector<fake::RecordedRequest> requests = platform->Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const fake::RecordedRequest& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_TRUE(r.path.ends_with("/locales/1/promociones")) << r.path;
    EXPECT_EQ(r.query, "");
  }
  auto summary_after = nlohmann::json::parse(platform->SummaryJson());
  // These summary entries move with the check's own two GET requests, so they are removed before
  // comparing the rest of the platform's state.
  for (const char* key : {"requests", "connections", "promociones"}) {
    summary_before.erase(std::string(key));
    summary_after.erase(std::string(key));
  }
  EXPECT_EQ(summary_after, summary_before);
  // Nothing beside the exe but what was there.
  for (const auto& entry : fs::directory_iterator(dir()))
    EXPECT_EQ(entry.path().filename().string().find(".SrvZentrovia-check"), std::string::npos);
}

TEST_F(InstallationCheckTest, EachBrokenPartFailsWithItsLineAndExit78) {
  const std::string url = platform->BaseUrl();
  const std::string cgc = Value("select cgc from padrao");
  ASSERT_FALSE(cgc.empty());
  test::TempDir scratch;
  UntrustedTlsServer tls(scratch);
  ASSERT_TRUE(tls.ok()) << "openssl could not make a certificate";
  // A library that loads but is no Firebird client, found first under the client's name.
  const fs::path not_a_client = scratch.path() / "lib";
  fs::create_directories(not_a_client);
  fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", not_a_client / "libfbclient.so.2");
  const std::string other_units = scratch.dir() + "other/";
  fs::create_directories(other_units);
  // A unit file whose ExecStart names a different binary, used to check that registration compares
  // the started path with this exe.
  std::ofstream(other_units + "srvzentrovia.service")
      << "[Service]\nExecStart=/opt/elsewhere/SrvZentrovia\nRestart=always\n";
  const std::string no_units = scratch.dir() + "none/";
  fs::create_directories(no_units);
  const std::string ini = dir() + "Dorvali.ini";
  // Returns a closure, so the statement runs only when the case breaks or mends, not while the
  // table is built.
  const auto sql = [this](const std::string& s) { return [this, s] { Sql({s}); }; };
  const auto nothing = [] {};

  // One broken part: breaks damages the installation, mends restores it, env is prepended to the
  // command, and status, check and fragment describe the line the report must contain.
  struct Case {
    const char* what;
    std::function<void()> breaks;
    std::function<void()> mends;
    std::string env;
    const char* status;
    const char* check;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"no ini", [&] { fs::rename(ini, ini + ".away"); }, [&] { fs::rename(ini + ".away", ini); },
       "", "FAIL", "ini file", "not found"},
      {"no Caminho", [&] { std::ofstream(ini) << "[Dorvali]\r\nServidor=localhost\r\n"; },
       [&] { WriteIni("localhost", db_path); }, "", "FAIL", "[Dorvali] Caminho", "not given"},
      {"a value out of range",
       [&] { std::ofstream(ini, std::ios::app) << "[SrvZentrovia]\r\nDrainSeconds=abc\r\n"; },
       [&] { WriteIni("localhost", db_path); }, "", "FAIL", "[SrvZentrovia] DrainSeconds",
       "expected a whole number from 0 to 300"},
      {"a misspelt key",
       [&] { std::ofstream(ini, std::ios::app) << "[SrvZentrovia]\r\nDrainSecs=3\r\n"; },
       [&] { WriteIni("localhost", db_path); }, "", "WARN", "[SrvZentrovia] DrainSecs",
       "did you mean DrainSeconds?"},
      {"no client library", nothing, nothing,
       "LD_LIBRARY_PATH=" + Quoted(not_a_client.string()) + " ", "FAIL", "Firebird client library",
       "fb_get_master_interface"},
      {"no store", [&] { WriteIni("localhost", dir() + "ELSEWHERE.FDB"); },
       [&] { WriteIni("localhost", db_path); }, "", "FAIL", "store database", "ELSEWHERE.FDB"},
      {"no settings row", sql("update padrao set cgc = null"),
       sql("update padrao set cgc = '" + cgc + "'"), "", "FAIL", "settings row (padrao)", "no row"},
      {"no password", sql("update padrao set zentrovia_senha = null"),
       sql("update padrao set zentrovia_senha = 'segredo'"), "", "FAIL", "zentrovia_senha",
       "(empty)"},
      {"a trailing slash", sql("update padrao set zentrovia_url1 = '" + url + "/'"),
       sql("update padrao set zentrovia_url1 = '" + url + "'"), "", "FAIL", "zentrovia_url1",
       "ends with \"/\""},
      {"a cursor above the last sale",
       sql("update padrao set zentrovia_ultvenda = (select max(venda) + 100 from vendas)"),
       sql("update padrao set zentrovia_ultvenda = 0"), "", "FAIL", "zentrovia_ultvenda",
       "above the store's last sale"},
      {"a closing day after today",
       sql("update padrao set zentrovia_ultcaixa = dateadd(3 day to current_date)"),
       sql("update padrao set zentrovia_ultcaixa = null"), "", "FAIL", "zentrovia_ultcaixa",
       "after the store server's date"},
      {"a wrong password", [&] { platform->SetCredentials("loja", "outra"); },
       [&] { platform->SetCredentials("loja", "segredo"); }, "", "FAIL", "platform",
       "401: wrong user or password"},
      {"no route",
       sql("update padrao set zentrovia_url1 = 'http://127.0.0.1:" +
           std::to_string(test::ClosedPort()) + "'"),
       sql("update padrao set zentrovia_url1 = '" + url + "'"), "", "FAIL", "platform",
       "no route to the platform"},
      {"an untrusted certificate",
       sql("update padrao set zentrovia_url1 = 'https://127.0.0.1:" + std::to_string(tls.port()) +
           "'"),
       sql("update padrao set zentrovia_url1 = '" + url + "'"), "", "FAIL", "platform",
       "certificate is not trusted"},
      {"a folder that takes no file",
       [&] { ASSERT_EQ(std::system(("chattr +i " + Quoted(dir())).c_str()), 0); },
       [&] { ASSERT_EQ(std::system(("chattr -i " + Quoted(dir())).c_str()), 0); }, "", "FAIL",
       "folder", "a file cannot be created"},
      {"no registration", nothing, nothing, "SRVZENTROVIA_UNIT_DIR=" + Quoted(no_units) + " ",
       "FAIL", "service registration", ""},
      {"a registration of another program", nothing, nothing,
       "SRVZENTROVIA_UNIT_DIR=" + Quoted(other_units) + " ", "FAIL", "service registration",
       "starts /opt/elsewhere/SrvZentrovia"},
      // Last: the column does not come back.
      {"a missing column", sql("alter table vendas drop terminal"), nothing, "", "FAIL",
       "statement movement_sql::kLineStatement", "TERMINAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases run in table order and each is mended before the next, so every case starts from a
    // good installation; only the dropped column, listed last, is never restored.
    c.breaks();
    const RunResult r = Check("", c.env);
    // Mending comes before the expectations so a failed expectation still leaves the next case a
    // working installation; an ASSERT inside a lambda returns only from that lambda.
    c.mends();
    // Any FAIL line gives exit code 78, while a case that only warns still exits 0.
    EXPECT_EQ(r.exit_code, std::string(c.status) == "FAIL" ? 78 : 0) << r.output;
    EXPECT_TRUE(HasLine(r.output, c.status, c.check, c.fragment)) << r.output;
  }

  // A report that cannot be written: the check could not run.
  EXPECT_EQ(RunCommand(Env() + Quoted(exe) + " -CHECK >/dev/full 2>/dev/null").exit_code, 2);
}

}  // namespace
}  // namespace zv
