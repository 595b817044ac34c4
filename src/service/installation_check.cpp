// -CHECK, the installation checked line by line. Each part reads what the service would read,
// the way it would read it, and says what it found and, when it is wrong, what to do.

#include "service/installation_check.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string_view>

#include "base/clock.h"
#include "base/errors.h"
#include "base/integration_settings.h"
#include "base/service_options.h"
#include "base/text.h"
#include "base/version.h"
#include "jobs/service_state.h"
#include "os/http_support.h"
#include "os/installation_facts.h"
#include "os/system.h"
#include "platform/json_helpers.h"
#include "platform/json_writer.h"
#include "platform/zentrovia_client.h"
#include "service/foreground.h"
#include "store/client_library_info.h"
#include "store/store_indexes.h"
#include "store/store_session.h"
#include "store/store_settings.h"

namespace zv {

// One statement constant of a *_sql.h header: its qualified name and its text.
struct JobStatementText {
  const char* name;
  const char* text;
};

}  // namespace zv

// kJobStatementTexts: every statement constant of the *_sql.h headers, made at build time.
#include "service/job_statements.inc"

namespace zv {

namespace {

namespace fs = std::filesystem;

// When the store server's clock and this PC's differ by more than five minutes, CheckServerClock
// warns.
constexpr int64_t kClockWarnSeconds = 5 * 60;
constexpr uintmax_t kMiB = 1024 * 1024;
// Free space below 10 MiB fails the disk check; below 100 MiB it warns.
constexpr uintmax_t kDiskFailBytes = 10 * kMiB;
constexpr uintmax_t kDiskWarnBytes = 100 * kMiB;

// Collects the report's lines in the order the checks run; Ok lines carry no advice.
class Checks {
 public:
  void Ok(std::string check, std::string value) {
    lines.push_back({CheckStatus::Ok, std::move(check), std::move(value), ""});
  }
  void Warn(std::string check, std::string value, std::string advice) {
    lines.push_back({CheckStatus::Warn, std::move(check), std::move(value), std::move(advice)});
  }
  void Fail(std::string check, std::string value, std::string advice) {
    lines.push_back({CheckStatus::Fail, std::move(check), std::move(value), std::move(advice)});
  }
  std::vector<CheckLine> lines;
};

std::string Shown(const std::string& value) {
  return value.empty() ? "(empty)" : value;
}

// ---- the ini file -----------------------------------------------------------------------

// A default no store's file holds tells an absent key from an empty value.
const std::string kAbsent = "\x1f(absent)\x1f";

// Reads Dorvali.ini beside the program: the file itself, then [Dorvali] Servidor and Caminho, then
// each known key of the service's section, and last any key of that section the service does not
// know. A missing file is reported, but the reading of the keys goes on regardless.
void CheckIni(const std::string& exe_dir, Checks& c) {
  const std::string ini = exe_dir + "Dorvali.ini";
  std::error_code ec;
  if (fs::is_regular_file(ini, ec)) {
    c.Ok("ini file", ini);
  } else {
    c.Fail("ini file", ini + " not found",
           "copy the store's Dorvali.ini beside the program: without it the service looks for "
           "DORVALI.FDB beside the program on localhost");
  }
  const std::string server = ReadIniString(ini, "Dorvali", "Servidor", kAbsent);
  // A blank value counts as not given, the same as an absent key. A missing Servidor only warns,
  // since localhost may be right, while a missing Caminho fails.
  if (server == kAbsent || TrimText(server).empty()) {
    c.Warn("[Dorvali] Servidor", "not given: localhost is used",
           "write Servidor= the name or address of the store's Firebird server, as the "
           "point-of-sale installation has it (leave it out only when that is this PC)");
  } else {
    c.Ok("[Dorvali] Servidor", server);
  }
  const std::string path = ReadIniString(ini, "Dorvali", "Caminho", kAbsent);
  if (path == kAbsent || TrimText(path).empty()) {
    c.Fail("[Dorvali] Caminho", "not given: " + exe_dir + "DORVALI.FDB is used",
           "write Caminho= the path of the store database as the store server sees it");
  } else {
    c.Ok("[Dorvali] Caminho", path);
  }

  const std::string section = ServiceOptionsSection();
  const std::vector<ServiceOptionKey>& keys = ServiceOptionKeys();
  for (const ServiceOptionKey& k : keys) {
    const std::string name = "[" + section + "] " + k.key;
    const std::string value = ReadIniString(ini, section, k.key, kAbsent);
    if (value == kAbsent) {
      c.Ok(name, std::to_string(k.default_value) + " (default)");
      continue;
    }
    // The service's own reading of the key, with the others left at their defaults.
    try {
      // Each key that is set is parsed on its own, with the lambda answering only for it, so an
      // exception points to that one value. The value shown on success is trimmed.
      ParseServiceOptions([&](const std::string& key) -> std::optional<std::string> {
        if (key == k.key) return value;
        return std::nullopt;
      });
      c.Ok(name, TrimText(value));
    } catch (const Exception& e) {
      c.Fail(name, "\"" + value + "\"",
             std::string(e.what()) + ": write a whole number in that range, or remove the line " +
                 "for the default " + std::to_string(k.default_value) +
                 " (until then the service's connect step fails)");
    }
  }
  // Any key of the section that matches no known key, ignoring letter case, gets a warning that
  // lists every known key.
  for (const std::string& key : ReadIniSectionKeys(ini, section)) {
    const bool known = std::any_of(keys.begin(), keys.end(), [&](const ServiceOptionKey& k) {
      return EqualsIgnoreAsciiCase(k.key, key);
    });
    if (known) continue;
    std::string advice = "the service ignores it";
    // A misspelt key usually keeps its first letters.
    const std::string stem = AsciiUpper(key.substr(0, 5));
    for (const ServiceOptionKey& k : keys) {
      if (stem.size() == 5 && AsciiUpper(std::string(k.key).substr(0, 5)) == stem) {
        advice += "; did you mean " + std::string(k.key) + "?";
        break;
      }
    }
    std::string all;
    for (const ServiceOptionKey& k : keys) all += (all.empty() ? "" : ", ") + std::string(k.key);
    c.Warn("[" + section + "] " + key, "not a key of this service",
           advice + " (its keys: " + all + ")");
  }
}

// ---- the store --------------------------------------------------------------------------

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The first lines of an error, on one line: a store error names the missing column or
// table on its fourth.
std::string FirstLines(const std::string& text, size_t lines = 6) {
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < lines && pos < text.size(); ++i) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out += (out.empty() ? "" : " / ") + text.substr(pos, end - pos);
    pos = end + 1;
  }
  return out;
}

// Prepares, never runs, every statement of the jobs. A condition that a job adds to the
// statement before it ("and ...") is prepared with it; a statement that ends in an open
// list ("in (") gets one number, as the jobs give it theirs.
void CheckStatements(TStoreQuery& q, Checks& c) {
  size_t prepared = 0;
  size_t failed = 0;
  const char* previous = nullptr;
  for (const JobStatementText& s : kJobStatementTexts) {
    const std::string_view text = TrimBlanks(s.text);
    q.ClearSQL();
    // An "and" fragment is prepared after the last full statement, and previous keeps that
    // statement, so several fragments in a row each join the same one. A fragment with no
    // statement before it is prepared alone.
    if (StartsWithIgnoreCase(text, "and ") && previous) {
      q.AddSQL(previous);
      q.AddSQL(s.text);
    } else if (!text.empty() && text.back() == '(') {
      // For example, "... in (" is prepared as "... in (0)": preparing checks the tables and
      // columns, and nothing is run.
      q.AddSQL(std::string(s.text) + "0)");
      previous = s.text;
    } else {
      q.AddSQL(s.text);
      previous = s.text;
    }
    try {
      q.Prepare();
      ++prepared;
    } catch (const EDatabaseError& e) {
      ++failed;
      c.Fail("statement " + std::string(s.name), FirstLines(e.what()),
             "the store database lacks what this statement reads or writes: it is not the "
             "point-of-sale database the service expects, or an older version of it");
    }
  }
  q.ClearSQL();
  // When a statement fails, no summary line is added: the Fail lines stand for themselves.
  if (failed == 0)
    c.Ok("statements", std::to_string(prepared) + " statements of the jobs prepared");
}

// An absolute http(s) address without a trailing "/"; "" when it is one, else what is wrong.
std::string AddressProblem(const std::string& url) {
  if (url.empty()) return "empty";
  std::string_view rest;
  if (StartsWithIgnoreCase(url, "https://"))
    rest = std::string_view(url).substr(8);
  else if (StartsWithIgnoreCase(url, "http://"))
    rest = std::string_view(url).substr(7);
  else
    return "not an absolute http:// or https:// address";
  const std::string_view host = rest.substr(0, rest.find_first_of("/:?#"));
  if (host.empty()) return "no host name";
  if (url.find_first_of(" \t\r\n") != std::string::npos) return "contains blanks";
  if (url.back() == '/') return "ends with \"/\": every address would get \"//\" before its path";
  return "";
}

// Precondition: the statement must name its one value n. The query is left cleared.
int64_t MaxOf(TStoreQuery& q, const char* sql) {
  q.ClearSQL();
  q.AddSQL(sql);
  q.Open();
  const int64_t n = q.FieldByName("n").AsInteger();
  q.ClearSQL();
  return n;
}

void CheckCursor(Checks& c, const char* name, int64_t cursor, int64_t last, const char* what) {
  // A cursor equal to the store's last number passes; only a cursor above it fails. For example, a
  // cursor of 120 with the store's last sale at 100 means sales 101 to 120 would never be sent.
  if (cursor <= last) {
    c.Ok(name,
         std::to_string(cursor) + " (the store's last " + what + ": " + std::to_string(last) + ")");
  } else {
    c.Fail(name,
           std::to_string(cursor) + ", above the store's last " + what + " " + std::to_string(last),
           std::string("the store's next ") + what + "s up to " + std::to_string(cursor) +
               " would never be sent: set padrao." + name + " to the last " + what +
               " the platform has (at most " + std::to_string(last) + ")");
  }
}

std::string SecondsText(int64_t s) {
  return std::to_string(s) + " s";
}

// The store server's clock; returns it.
DateTime CheckServerClock(TStoreQuery& q, const IClock& clock, Checks& c) {
  q.ClearSQL();
  q.AddSQL("select current_timestamp as agora from rdb$database");
  q.Open();
  const DateTime server = q.FieldByName("agora").AsDateTime();
  q.ClearSQL();
  // Whole seconds, cut toward zero, taken as the server's time minus this PC's: a positive number
  // means the server is ahead. For example, 12:00:10 against 12:00:00 gives "10 s ahead of", and
  // more than 300 s warns.
  const int64_t diff = (server.micros() - clock.Now().micros()) / 1000000;
  const int64_t away = diff < 0 ? -diff : diff;
  const std::string value = server.ToText().substr(0, 19) + ", " + SecondsText(away) +
                            (diff < 0 ? " behind" : " ahead of") + " this PC's clock";
  if (away > kClockWarnSeconds) {
    c.Warn("store server's clock", value,
           "set both clocks right (NTP): the daily closing follows the store server's date, "
           "the retry times and the promotion and resend stamps this PC's");
  } else {
    c.Ok("store server's clock", value);
  }
  return server;
}

// The settings row and its platform fields; the settings when they are good enough to ask
// the platform with.
std::optional<IntegrationSettings> CheckSettings(TStoreQuery& q, Checks& c) {
  IntegrationSettings s;
  ReadSettingsRow(q, s);
  // IsEmpty is asked of the query ReadSettingsRow ran, before the query is cleared. Without a row,
  // none of the field checks run.
  const bool has_row = !q.IsEmpty();
  q.ClearSQL();
  if (!has_row) {
    c.Fail("settings row (padrao)", "no row with a codigo and a cgc",
           "the service takes its platform account from the first padrao row whose codigo is "
           "not null and cgc not empty: fill in the store's cgc");
    return std::nullopt;
  }
  c.Ok("settings row (padrao)", "cnpj " + Shown(s.cnpj));
  bool usable = true;
  // need adds a Fail line for a blank value and returns false; the caller writes the Ok line,
  // which for the password hides the value.
  const auto need = [&](const char* name, const std::string& value, const char* what) {
    if (!TrimText(value).empty()) return true;
    c.Fail(name, "(empty)", std::string("write ") + what + " into padrao." + name);
    return false;
  };
  if (need("zentrovia_usuario", s.zentrovia_usuario, "the platform account's user"))
    c.Ok("zentrovia_usuario", s.zentrovia_usuario);
  else
    usable = false;
  if (need("zentrovia_senha", s.zentrovia_senha, "the platform account's password"))
    c.Ok("zentrovia_senha", "present (not shown)");
  else
    usable = false;
  const std::string problem = AddressProblem(s.zentrovia_url1);
  if (problem.empty()) {
    c.Ok("zentrovia_url1", s.zentrovia_url1);
  } else {
    usable = false;
    c.Fail("zentrovia_url1", Shown(s.zentrovia_url1) + ": " + problem,
           "write the platform's base address into padrao.zentrovia_url1 as "
           "https://host[:port][/prefix], without a trailing \"/\"");
  }
  if (need("zentrovia_idempresa", s.zentrovia_idempresa, "the store's company id on the platform"))
    c.Ok("zentrovia_idempresa", s.zentrovia_idempresa);
  else
    usable = false;
  if (need("zentrovia_idlocal", s.zentrovia_idlocal, "the store's local id on the platform"))
    c.Ok("zentrovia_idlocal", s.zentrovia_idlocal);
  else
    usable = false;
  // Every bad field is reported before this verdict, so one run lists all of them. The settings
  // are returned only when all five platform fields are usable.
  return usable ? std::optional<IntegrationSettings>(s) : std::nullopt;
}

void CheckIndexes(TStoreQuery& q, Checks& c) {
  // Each missing index only warns; the Ok line counts every index NeededIndexes lists.
  const std::vector<NeededIndex> missing = MissingIndexes(q);
  if (missing.empty()) {
    c.Ok("indexes", "the " + std::to_string(NeededIndexes().size()) +
                        " indexes the statements rely on are there");
    return;
  }
  for (const NeededIndex& i : missing) {
    c.Warn(std::string("index ") + i.table + "(" + i.column + ")", "missing",
           std::string("without it ") + i.used_by +
               " reads the whole table, slower as the store grows: have an index created on " +
               i.table + "(" + i.column + ")");
  }
}

// The store part in order; the settings when the platform can be asked with them.
std::optional<IntegrationSettings> CheckStore(const std::string& exe_dir, const IClock& clock,
                                              Checks& c) {
  const ClientLibraryInfo lib = DescribeClientLibrary();
  // Without the client library, every later store line is skipped, and the platform is not asked
  // either, since no settings come back.
  if (!lib.loaded) {
    c.Fail("Firebird client library", lib.error,
           "install the Firebird client where the message says; nothing in the store can be "
           "checked without it");
    return std::nullopt;
  }
  c.Ok("Firebird client library",
       lib.file + " (version " + lib.version + ", " + std::to_string(lib.bits) + "-bit)");

  TStoreSession store;
  // The session is read-only, as the check changes nothing in the store.
  store.ReadOnly = true;
  std::string error;
  // The attach time is measured around Connect alone and shown on the Ok line.
  const auto start = std::chrono::steady_clock::now();
  const bool connected = store.Connect(exe_dir, &error);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  const std::string where = store.StoreServer() + ":" + store.StoreDatabasePath();
  if (!connected) {
    c.Fail("store database", where + ": " + FirstLines(error),
           "check Servidor and Caminho in Dorvali.ini, that the Firebird server runs and "
           "answers on port 3050 of that machine (firewall), and the SYSDBA password");
    return std::nullopt;
  }
  c.Ok("store database", where + " (attached in " + std::to_string(ms) + " ms)");

  std::optional<IntegrationSettings> settings;
  try {
    // Order matters here: an error in any step jumps to the catch below and skips every later
    // step. settings keeps what CheckSettings returned if it had already run.
    CheckStatements(store.StoreQuery3(), c);
    settings = CheckSettings(store.StoreQuery1(), c);
    TStoreQuery& q = store.StoreQuery3();
    CheckIndexes(q, c);
    IntegrationSettings s;
    // The row is read again here whatever CheckSettings found, so the cursors are checked even
    // when the platform fields are not usable.
    ReadSettingsRow(store.StoreQuery1(), s);
    store.StoreQuery1().ClearSQL();
    CheckCursor(c, IntegrationSettings::kUltVenda, s.zentrovia_ultvenda,
                MaxOf(q, "select coalesce(max(venda), 0) as n from vendas"), "sale");
    CheckCursor(c, IntegrationSettings::kUltCancelamento, s.zentrovia_ultcancelamento,
                MaxOf(q, "select coalesce(max(codigocancelamento), 0) as n from vendas"),
                "cancellation code");
    // The store server's date serves as today, as the daily closing follows it rather than this
    // PC's date.
    const DateTime today = CheckServerClock(q, clock, c).Date();
    // The next day to close is today at the latest: a later one passes days over unclosed.
    const std::string next_day =
        s.zentrovia_ultcaixa.IsZero() ? "(none)" : s.zentrovia_ultcaixa.ToText().substr(0, 10);
    // Only a date after the server's today fails; a date equal to today is simply the next day to
    // close.
    if (s.zentrovia_ultcaixa.Date() > today) {
      c.Fail(IntegrationSettings::kUltCaixa,
             next_day + ", after the store server's date " + today.ToText().substr(0, 10),
             "the days before it would never be closed: set padrao.zentrovia_ultcaixa to the "
             "first day the platform has no closing of");
    } else {
      c.Ok(IntegrationSettings::kUltCaixa, next_day);
    }
  } catch (const Exception& e) {
    c.Fail("store database", e.kind() + " - " + FirstLines(e.what()),
           "the store answered with an error; the checks after it were not made");
  }
  // Reached both when the checks end and when the catch has ended them.
  store.Release();
  return settings;
}

// ---- the platform -----------------------------------------------------------------------

// A transport failure in words, from the error number the transports report.
std::string TransportWords(const std::string& message) {
  struct Known {
    int code;
    const char* words;
  };
  // Each known error number is looked for as "(n)" in the message, and the first match in table
  // order gives the words. After that, a message starting with "HTTP/" is put down to the
  // platform, and anything else is a general failure.
  static const Known kKnown[] = {
      {winhttp::kNameNotResolved, "the platform's host name does not resolve"},
      {winhttp::kCannotConnect, "no route to the platform (the connection was refused or blocked)"},
      {winhttp::kTimeout, "the platform did not answer in time"},
      {winhttp::kSecureFailure, "the platform's certificate is not trusted"},
      {winhttp::kInvalidCa, "the platform's certificate is not trusted"},
      {winhttp::kCertDateInvalid, "the platform's certificate is out of date"},
      {winhttp::kCertCnInvalid, "the platform's certificate is for another name"},
      {winhttp::kSecureChannelError, "no secure connection could be made (TLS)"},
      {winhttp::kConnectionError, "the connection broke before the answer came"},
      {winhttp::kInvalidServerResponse, "what answered is not an HTTP server"},
      {winhttp::kInvalidUrl, "the address is not valid"},
      {winhttp::kUnrecognizedScheme, "the address is not http or https"},
  };
  for (const Known& k : kKnown) {
    if (message.find("(" + std::to_string(k.code) + ")") != std::string::npos) return k.words;
  }
  // rfind at position 0 tests only whether the message starts with "HTTP/".
  if (message.rfind("HTTP/", 0) == 0) return "the platform failed with an error of its own";
  return "the request failed";
}

std::string TransportAdvice(const std::string& words) {
  // The advice is chosen by searching the words TransportWords gives, so the two must keep their
  // wording in step.
  if (words.find("certificate") != std::string::npos || words.find("TLS") != std::string::npos)
    return "check that zentrovia_url1 names the platform's own host, this PC's date, and that "
           "its root certificates are up to date (a proxy that opens HTTPS needs its "
           "certificate installed)";
  if (words.find("error of its own") != std::string::npos)
    return "try again later; if it lasts, tell the platform";
  return "check zentrovia_url1, this PC's network, DNS, firewall and proxy";
}

void CheckPlatform(const std::optional<IntegrationSettings>& settings, IHttpTransport& transport,
                   Checks& c) {
  // Without usable settings the platform is not asked at all, and the Fail line says why.
  if (!settings) {
    c.Fail("platform", "not asked: the store or its settings row above is not usable",
           "mend the lines above first");
    return;
  }
  TZentrovia client(transport, *settings);
  TZentrovRetornos r;
  try {
    // The pending promotions list: asked and answered, never acted on by the service.
    r = client.getPromoPendentes();
  } catch (const Exception& e) {
    // The thrown error's text is put into words and shown together with the address and the raw
    // message.
    const std::string words = TransportWords(e.what());
    c.Fail("platform", words + ": " + settings->zentrovia_url1 + " (" + e.what() + ")",
           TransportAdvice(words));
    return;
  }
  // atoi gives 0 for a code that is not a number, which falls to the last branch with the first
  // line of the body. A 401 points to the account, a 403 to the company and local, and a 404 to
  // the address.
  const int status = std::atoi(r.code_retorno.c_str());
  const std::string answered = r.url + " answered " + r.code_retorno;
  if (status >= 200 && status < 300) {
    c.Ok("platform", answered + ": user and password accepted");
  } else if (status == 401) {
    c.Fail("platform", answered + ": wrong user or password",
           "correct padrao.zentrovia_usuario and zentrovia_senha with the platform's account");
  } else if (status == 403) {
    c.Fail("platform", answered + ": the account may not reach this company and local",
           "check padrao.zentrovia_idempresa and zentrovia_idlocal with the platform");
  } else if (status == 404) {
    c.Fail("platform", answered + ": no such address",
           "check padrao.zentrovia_url1 (and its prefix), zentrovia_idempresa and "
           "zentrovia_idlocal");
  } else {
    c.Fail("platform", answered + ": " + FirstLines(r.json_retorno, 1),
           "the platform did not accept the request: check the address and the account");
  }
}

// ---- this machine -----------------------------------------------------------------------

void CheckFolder(const std::string& exe_dir, Checks& c) {
  std::random_device random;
  // The random name keeps the probe clear of an existing file. It is removed whether or not the
  // write worked, and a failed removal is ignored.
  const std::string probe = exe_dir + ".SrvZentrovia-check-" + std::to_string(random()) + ".tmp";
  std::string why;
  {
    // The stream closes at the end of this block, before the removal.
    std::ofstream f(probe, std::ios::binary | std::ios::trunc);
    if (!f)
      why = "a file cannot be created";
    else if (!(f << "check" << std::flush))
      why = "a file cannot be written";
  }
  std::error_code ec;
  fs::remove(probe, ec);
  if (why.empty()) {
    c.Ok("folder", exe_dir + " writable");
  } else {
    c.Fail("folder", exe_dir + ": " + why,
           "the service writes Zentrovia.log, Zentrovia.state and its lock file there: give "
           "the account the service runs under the right to write to this folder");
  }
  // available is the space a non-privileged process may use; it is shown in whole MiB, rounded
  // down.
  const fs::space_info space = fs::space(exe_dir, ec);
  if (ec) {
    c.Warn("free disk space", "cannot be read: " + ec.message(), "check the disk of " + exe_dir);
    return;
  }
  const std::string free = std::to_string(space.available / kMiB) + " MiB free";
  if (space.available < kDiskFailBytes)
    c.Fail("free disk space", free, "free space on this disk: the log and the state file need it");
  else if (space.available < kDiskWarnBytes)
    c.Warn("free disk space", free, "free space on this disk before the log fills it");
  else
    c.Ok("free disk space", free);
}

void CheckStateFile(const std::string& exe_dir, Checks& c) {
  const std::string path = exe_dir + kStateFileName;
  std::string content;
  const int err = ReadWholeFile(path, &content);
  // A missing file is normal before the service's first change; any other read error fails.
  if (err != 0 && FileMissing(err)) {
    c.Ok("state file", path + " not there yet (written at the first change)");
    return;
  }
  if (err != 0) {
    c.Fail("state file", path + " cannot be read (system error " + std::to_string(err) + ")",
           "give the service's account the right to read and write it");
    return;
  }
  ServiceState state;
  std::string damage;
  // Load reports damage through the callback, and only the last message it gives is kept and
  // shown.
  StateFile(path).Load(state, [&](const std::string& message) { damage = message; });
  if (damage.empty()) {
    c.Ok("state file", path + " read");
  } else {
    c.Warn("state file", damage,
           "the service sets it aside at its start and goes on without what it held; ask "
           "the platform to resend the days it may have missed");
  }
}

void CheckService(const std::string& exe_dir, const std::string& exe_path, Checks& c) {
  const ServiceRegistrationFacts reg = QueryServiceRegistration();
  // A failed query gives only the registration line; the start type and recovery lines need a
  // registration that was read without error.
  if (!reg.error.empty()) {
    c.Fail("service registration", reg.where + ": " + reg.error,
           "run the check as an administrator");
  } else if (!reg.registered) {
    c.Fail("service registration", "not registered",
           "register it from this folder: SrvZentrovia -INSTALL (on Linux the package's unit "
           "serves too)");
  } else if (!SameProgramPath(reg.program, exe_path)) {
    c.Fail("service registration", reg.where + " starts " + Shown(reg.program),
           "it starts another program than " + exe_path +
               ": remove that registration (-UNINSTALL from its folder) and -INSTALL this one");
  } else {
    c.Ok("service registration", reg.where + " starts " + reg.program);
  }
  if (reg.registered && reg.error.empty()) {
    // An empty start type gives no line at all.
    if (!reg.start_type.empty()) {
      if (reg.starts_with_system)
        c.Ok("service start type", reg.start_type);
      else
        c.Fail("service start type", reg.start_type,
               "set it to automatic, or the service stays stopped after a restart of the PC");
    }
    // A recovery setting that could not be read and one known not to restart the service get
    // different advice.
    if (reg.restarts)
      c.Ok("service recovery", reg.recovery);
    else if (!reg.recovery_known)
      c.Warn("service recovery", reg.recovery,
             "look at the service's recovery actions in the service manager: it should be "
             "restarted after a failure");
    else
      c.Warn("service recovery", reg.recovery,
             "a service that ends on its own is not started again: register it anew "
             "(-UNINSTALL, -INSTALL)");
  }
  // Whether the service runs is asked even when its registration could not be read or is missing.
  const ServiceRunFacts run = QueryServiceRun(exe_dir);
  if (run.running)
    c.Ok("service running", run.detail);
  else
    c.Warn("service running", "not now: " + run.detail,
           "start it (Linux: systemctl start srvzentrovia; Windows: net start SrvZentrovia)");
}

// ---- writing ----------------------------------------------------------------------------

std::string Padded(std::string text, size_t width) {
  // Pads the text to the width and adds one blank; a longer text is kept whole and pushes the rest
  // of the line along.
  if (text.size() < width) text.resize(width, ' ');
  return text + " ";
}

}  // namespace

const char* CheckStatusName(CheckStatus status) {
  switch (status) {
    case CheckStatus::Ok:
      return "OK";
    case CheckStatus::Warn:
      return "WARN";
    case CheckStatus::Fail:
      return "FAIL";
  }
  // Reached only for a value outside the three statuses.
  return "FAIL";
}

std::vector<CheckLine> CheckInstallation(const InstallationCheckEnvironment& env) {
  // The checks run in this order, each adding its lines. Only the store's settings pass on, to the
  // platform check; the other checks stand alone.
  Checks c;
  CheckIni(env.exe_dir, c);
  const std::optional<IntegrationSettings> settings = CheckStore(env.exe_dir, *env.clock, c);
  CheckPlatform(settings, *env.transport, c);
  CheckFolder(env.exe_dir, c);
  CheckStateFile(env.exe_dir, c);
  CheckService(env.exe_dir, env.exe_path, c);
  return c.lines;
}

int RunInstallationCheck(const InstallationCheckEnvironment& env, bool json, std::ostream& out) {
  std::vector<CheckLine> lines;
  // An exception that escapes the checks ends the run with no report, the message going to
  // standard error.
  try {
    lines = CheckInstallation(env);
  } catch (const std::exception& e) {
    std::cerr << "SrvZentrovia: the check could not run: " << e.what() << std::endl;
    return kExitStopped;
  }
  size_t counts[3] = {0, 0, 0};
  // counts is indexed by status, and the ok, warn and fail fields read it at 0, 1 and 2, so those
  // must stay the values of Ok, Warn and Fail.
  for (const CheckLine& l : lines) ++counts[static_cast<int>(l.status)];
  // Warnings alone still give OK and the success exit.
  const bool failed = counts[static_cast<int>(CheckStatus::Fail)] > 0;
  if (json) {
    JsonValue doc = JsonValue::Object();
    doc.Add("version", JsonValue::String(VersionText()));
    doc.Add("installation", JsonValue::String(env.exe_dir));
    doc.Add("result", JsonValue::String(failed ? "FAIL" : "OK"));
    doc.Add("ok", JsonValue::Integer(static_cast<int64_t>(counts[0])));
    doc.Add("warn", JsonValue::Integer(static_cast<int64_t>(counts[1])));
    doc.Add("fail", JsonValue::Integer(static_cast<int64_t>(counts[2])));
    JsonValue checks = JsonValue::Array();
    for (const CheckLine& l : lines) {
      JsonValue item = JsonValue::Object();
      item.Add("status", JsonValue::String(CheckStatusName(l.status)));
      item.Add("check", JsonValue::String(l.check));
      item.Add("value", JsonValue::String(l.value));
      // A line without advice writes null rather than an empty string.
      item.Add("advice", l.advice.empty() ? JsonValue::Null() : JsonValue::String(l.advice));
      checks.Append(std::move(item));
    }
    doc.Add("checks", std::move(checks));
    out << WriteJson(doc, 2) << std::endl;
  } else {
    out << "SrvZentrovia installation check, " << VersionText() << ", " << env.exe_dir << "\n";
    for (const CheckLine& l : lines) {
      out << Padded(CheckStatusName(l.status), 4) << Padded(l.check, 34) << l.value;
      if (!l.advice.empty()) out << "  -> " << l.advice;
      out << "\n";
    }
    out << counts[2] << " FAIL, " << counts[1] << " WARN, " << counts[0] << " OK" << std::endl;
  }
  // A stream that failed while being written makes the exit kExitStopped even when every check
  // passed.
  if (!out) return kExitStopped;
  return failed ? kExitCheckFailed : kExitOk;
}

}  // namespace zv
