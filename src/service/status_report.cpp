// -STATUS: where the service stands, read from the same places the service reads, without
// writing anything (the settings row is read, never adjusted). The facts are gathered once
// (StatusFacts), then written as text or as JSON.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/service_options.h"
#include "base/version.h"
#include "jobs/service_state.h"
#include "movements/cancellation_upload.h"
#include "movements/sales_upload.h"
#include "os/service_record.h"
#include "os/system.h"
#include "platform/json_writer.h"
#include "service/foreground.h"
#include "service/job_retry_status.h"
#include "service/status_log.h"
#include "service/sync_cycle.h"
#include "store/store_indexes.h"
#include "store/store_session.h"
#include "store/store_settings.h"

namespace zv {

namespace {

// What the service keeps across a restart (jobs/service_state.h), read as the service reads it
// at start.
struct StateFacts {
  // Built by appending kStateFileName to exe_dir with no separator added, so exe_dir is used as a
  // prefix that already ends in one.
  std::string path;
  // Checked with an error_code, so a path that cannot be examined reports false instead of
  // throwing.
  bool found = false;
  std::string damage;  // empty: the file was read whole (or there is none)
  // Filled by StateFile::Load; ReadStatusFacts may later rebind it to the store named in the
  // settings row.
  ServiceState state;
};

// The settings row and what the report reads from it.
struct SettingsFacts {
  IntegrationSettings settings;
  // Taken from whether the settings query came back empty, after ReadSettingsRow has run on it.
  bool has_row = false;
  // The start date the service would use (older ones are moved up to the floor at load).
  DateTime start_floor;
};

// Counts and due flags worked out with the start date raised to the floor, so they match what the
// next cycle would pick up.
struct PendingFacts {
  int64_t sales = 0;
  int64_t cancellations = 0;
  DateTime server_date;
  DateTime first_closing_due;
  // Whole days from first_closing_due to today, never negative: a first due day three days back
  // gives 3; a due day ahead of today gives 0.
  int64_t closing_days = 0;
  bool resend_poll_due = false;
  bool promotion_import_due = false;
};

// One line of the promotions section; rows is text so that a table the store lacks can show "(no
// table)".
struct PromotionTable {
  const char* table;
  std::string rows;
  // Set only for the tables in kRejectingTables; the others print without a rejected count.
  std::optional<std::string> rejected;  // for the tables that mark rejections
};

// Gathered once by ReadStatusFacts, so the text and the JSON writers describe the same reading;
// each optional store member is set only when its read finished.
struct StatusFacts {
  std::string exe_dir;
  std::string ini;
  bool ini_found = false;
  std::optional<ServiceOptions> options;  // none: options_error says why
  std::string options_error;
  // The service manager's record (Windows only); service_error says why it could not be read.
  std::optional<ServiceRecord> service;
  std::string service_error;
  std::string store_server;
  std::string store_path;
  bool connected = false;
  std::string connect_error;
  StateFacts state;
  // Read from the clock only after a successful connect; without one it keeps its default value.
  DateTime now;
  // What the store gave, in the order it is read; an error leaves the rest out.
  std::optional<SettingsFacts> settings;
  std::optional<PendingFacts> pending;
  std::vector<PromotionTable> promotion_tables;
  std::optional<int64_t> basket_generator;
  std::optional<std::vector<NeededIndex>> missing_indexes;
  std::optional<RetryLogRead> retries;
  // Set by the last step of ReadStoreFacts, so non-null means every store read finished without an
  // error.
  const char* next_job = nullptr;
  std::string store_error;  // "kind - message" of the store's error

  // Also decides the exit code: kExitOk only when connected and every store read ran.
  bool StoreRead() const { return connected && next_job != nullptr; }
  // Sales and cancellations waiting, for the log section; -1 when the store could not tell.
  int64_t Waiting() const { return StoreRead() ? pending->sales + pending->cancellations : -1; }
};

// These tables are counted twice: all rows, and the rows whose REJEITADA is not null.
constexpr const char* kRejectingTables[] = {"ZENTROVA_PROMOCOES", "CESTASPROMOCIONAIS"};
constexpr const char* kOtherPromotionTables[] = {
    "ZENTROVA_PROMOCOES_PRODUTOS", "ZENTROVA_PROMOCOES_BIN", "ITENSCESTASPROMOCIONAIS"};
// Read with gen_id(..., 0), which returns the generator's current value without advancing it.
constexpr const char* kBasketGenerator = "GEN_CESTASPROMOCIONAIS";

// ---- gathering --------------------------------------------------------------------------

// Column "n" of the first row of a statement, read as an integer.
int64_t Count(TStoreQuery& q, const std::string& sql) {
  // Clears first so a statement left on the shared query is not appended to, and clears again
  // after so the next caller starts empty.
  q.ClearSQL();
  q.AddSQL(sql);
  q.Prepare();
  q.Open();
  // An empty result gives 0 instead of reading a field from no row.
  const int64_t n = q.Eof() ? 0 : q.FieldByName("n").AsInteger();
  q.ClearSQL();
  return n;
}

// A table the store may not have (an installation older than the promotions) counts as
// "(no table)" instead of failing the report.
std::string CountOf(TStoreQuery& q, const char* table, const std::string& where) {
  // Only EDatabaseError becomes "(no table)"; any other error propagates to ReadStoreFacts and
  // ends the store part.
  try {
    return std::to_string(
        Count(q, std::string("select count(*) as n from ") + table + " " + where));
  } catch (const EDatabaseError&) {
    // The failed statement is cleared so the next count on the same query starts from an empty
    // text.
    q.ClearSQL();
    return "(no table)";
  }
}

// The store server's current date, read from the one-row system table, for comparison with this
// machine's date.
DateTime ServerDate(TStoreQuery& q) {
  q.ClearSQL();
  q.AddSQL("select current_date as hoje from rdb$database");
  q.Open();
  const DateTime d = q.FieldByName("hoje").AsDateTime();
  q.ClearSQL();
  return d;
}

StateFacts ReadStateFacts(const std::string& exe_dir) {
  StateFacts f;
  f.path = exe_dir + kStateFileName;
  std::error_code ec;
  f.found = std::filesystem::exists(f.path, ec);
  // Damage is reported through the callback; each call overwrites damage, so the last message is
  // the one kept.
  StateFile(f.path).Load(f.state, [&](const std::string& msg) { f.damage = msg; });
  return f;
}

SettingsFacts ReadSettingsFacts(TStoreSession& store, DateTime today) {
  SettingsFacts f;
  // The row is read on StoreQuery1, and IsEmpty is asked on that same query before ClearSQL.
  ReadSettingsRow(store.StoreQuery1(), f.settings);
  f.has_row = !store.StoreQuery1().IsEmpty();
  store.StoreQuery1().ClearSQL();
  // Worked from today's date; used as the lower bound in ReadPendingFacts and in the cursors
  // section's warning.
  f.start_floor = StartDateFloor(today);
  return f;
}

PendingFacts ReadPendingFacts(TStoreQuery& q, const SettingsFacts& sf, DateTime now) {
  const IntegrationSettings& s = sf.settings;
  // Counted as the service would send them: from the start date it would use.
  IntegrationSettings counted = s;
  // A stored start date older than the floor is replaced by the floor; a newer one is kept.
  counted.zentrovia_datainicio = std::max(s.zentrovia_datainicio, sf.start_floor);
  PendingFacts f;
  f.sales = CountPendingSales(q, counted);
  f.cancellations = CountPendingCancellations(q, counted);
  f.server_date = ServerDate(q);
  // The daily closing never starts before the start date.
  f.first_closing_due = std::max(s.zentrovia_ultcaixa, counted.zentrovia_datainicio);
  f.closing_days = std::max<int64_t>(0, now.Date().Days() - f.first_closing_due.Days());
  // Same arguments the cycle passes (now and its date), so the flags match the cycle's own choice.
  f.resend_poll_due = JobIsDue(ZentroviaJob::VerificaReenvio, s, now, now.Date());
  f.promotion_import_due = JobIsDue(ZentroviaJob::AtualizaPromo, s, now, now.Date());
  return f;
}

// Reads the store part in order; an error ends it with what was read so far kept.
void ReadStoreFacts(TStoreSession& store, const std::string& exe_dir, StatusFacts& f) {
  try {
    f.settings = ReadSettingsFacts(store, f.now.Date());
    // StoreQuery3 serves every remaining read; each helper clears its statement so they do not
    // mix.
    TStoreQuery& q = store.StoreQuery3();
    f.pending = ReadPendingFacts(q, *f.settings, f.now);
    for (const char* table : kRejectingTables)
      f.promotion_tables.push_back(
          {table, CountOf(q, table, ""), CountOf(q, table, "where REJEITADA is not null")});
    for (const char* table : kOtherPromotionTables)
      f.promotion_tables.push_back({table, CountOf(q, table, ""), std::nullopt});
    // Read with Count rather than CountOf, so a failure here is not turned into "(no table)".
    f.basket_generator =
        Count(q, std::string("select gen_id(") + kBasketGenerator + ", 0) as n from rdb$database");
    f.missing_indexes = MissingIndexes(q);
    // The retry times read from the log feed ChooseJob, so the report names the job the cycle
    // would pick, passing over jobs whose retry wait is in force.
    f.retries = ReadJobRetries(exe_dir + "Zentrovia.log");
    f.next_job = JobName(ChooseJob(f.settings->settings, f.now, f.now.Date(), f.retries->times));
  } catch (const Exception& e) {
    // Kind and message joined with " - ", the same form the sync cycle logs its errors in.
    f.store_error = e.kind() + " - " + e.what();
  }
}

// Installation facts, the service record, the connection and the state file are read before the
// store check, so they appear even when the store cannot be reached.
StatusFacts ReadStatusFacts(const std::string& exe_dir, const IClock& clock) {
  StatusFacts f;
  f.exe_dir = exe_dir;
  f.ini = exe_dir + "Dorvali.ini";
  std::error_code ec;
  f.ini_found = std::filesystem::exists(f.ini, ec);
  try {
    // A failure leaves options empty with its message kept; the report goes on.
    f.options = LoadServiceOptions(exe_dir);
  } catch (const Exception& e) {
    f.options_error = e.what();
  }
  f.service = ReadServiceRecord(&f.service_error);
  TStoreSession store;
  f.connected = store.Connect(exe_dir, &f.connect_error);
  // Server and path are read even after a failed connect, so the text can name where it tried.
  f.store_server = store.StoreServer();
  f.store_path = store.StoreDatabasePath();
  f.state = ReadStateFacts(exe_dir);
  // Without a connection, now, settings and next_job stay unset, so StoreRead is false and the
  // exit code is kExitStopped.
  if (!f.connected) return f;
  f.now = clock.Now();
  ReadStoreFacts(store, exe_dir, f);
  // A file of another store is set aside as the service would set it aside.
  if (f.settings && f.settings->has_row && !f.state.state.Store().empty() &&
      f.state.state.Store() != StateStoreName(f.settings->settings)) {
    StateFile(f.state.path)
        .BindToStore(f.state.state, StateStoreName(f.settings->settings),
                     [&](const std::string& msg) { f.state.damage = msg; });
  }
  return f;
}

int ExitCodeOf(const StatusFacts& f) {
  return f.StoreRead() ? kExitOk : kExitStopped;
}

// ---- the text ---------------------------------------------------------------------------

std::string Shown(const std::string& value) {
  return value.empty() ? "(empty)" : value;
}

std::string ShownDate(DateTime value) {
  // A zero date prints "(none)"; otherwise the text is cut to its first 19 characters (ShownDay to
  // 10).
  return value.IsZero() ? "(none)" : value.ToText().substr(0, 19);
}

std::string ShownDay(DateTime value) {
  return value.IsZero() ? "(none)" : value.ToText().substr(0, 10);
}

// Never truncates: text longer than width comes back whole, and its column shifts.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string ShownStamp(const std::optional<DateTime>& t) {
  return t ? ShownDate(*t) : "the store holds none";
}

std::string GapList(const RememberedNumbers& gaps) {
  std::string text;
  // Entries joined with ", "; an empty set prints "none".
  for (const auto& [n, since] : gaps.All()) {
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " (since " + ShownDate(since) + ")";
  }
  return text.empty() ? "none" : text;
}

void WriteServiceText(const StatusFacts& f, std::ostream& out) {
  // With no record, the service lines are left out.
  if (!f.service) return;
  const ServiceRecord& s = *f.service;
  out << "  service                 ";
  // When the record could not be read, the error is shown instead of the install hint.
  if (!s.registered) {
    out << (f.service_error.empty() ? "not registered (SrvZentrovia -INSTALL, or the package)"
                                    : "cannot be read: " + f.service_error)
        << "\n";
    return;
  }
  out << s.state << ", " << s.start_type << " start, account " << s.account << "\n"
      << "  service program         " << s.binary_path
      << (s.this_program ? "" : " (not this program: that one runs as the service)") << "\n"
      << "  recovery actions        "
      << (s.recovery ? RecoveryText(*s.recovery)
                     : "not told by the service manager (" + s.recovery_error + ")")
      << "\n";
}

void WriteInstallationText(const StatusFacts& f, std::ostream& out) {
  out << "SrvZentrovia status\n"
      << "  version                 " << VersionText() << "\n"
      << "  installation            " << f.exe_dir << "\n"
      << "  ini file                " << f.ini
      << (f.ini_found ? "" : " (not found: the defaults apply)") << "\n";
  WriteServiceText(f, out);
  out << "  [" << ServiceOptionsSection() << "]\n";
  if (f.options) {
    const auto& keys = ServiceOptionKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string name = keys[i].key;
      // Padded to at least 22 characters, always leaving one space after the key: a 30-character
      // key becomes 31.
      name.resize(std::max<size_t>(name.size() + 1, 22), ' ');
      // The pointer-to-member reads the option's field; sources is indexed in step with keys.
      out << "    " << name << (*f.options).*keys[i].field << " (" << f.options->sources[i]
          << "): " << keys[i].meaning << "\n";
    }
  } else {
    out << "    " << f.options_error << " (the service's connect step fails until it is mended)\n";
  }
  out << "  Servidor                " << f.store_server << "\n"
      << "  Caminho                 " << f.store_path << "\n";
}

void WriteStateText(const StateFacts& f, std::ostream& out) {
  const ServiceState& state = f.state;
  out << "\nState file (" << f.path << ")\n";
  // A missing file is not an error: the empty lists below are still printed.
  if (!f.found) out << "  none: nothing is waiting beyond the cursors\n";
  if (!f.damage.empty()) out << "  " << f.damage << "\n";
  out << "  sale numbers passed, looked for      " << GapList(state.sale_gaps) << "\n"
      << "  cancellation codes passed, looked for " << GapList(state.cancellation_gaps) << "\n"
      << "  unfinished resend poll               ";
  if (!state.resend_poll.Active()) {
    out << "none\n";
  } else {
    out << state.resend_poll.Size() << " documents already sent (the poll due since "
        << ShownStamp(state.resend_poll.Stamp()) << ")\n";
  }
  out << "  unfinished promotion import          ";
  if (!state.promotion_import.Active()) {
    out << "none\n";
  } else {
    out << state.promotion_import.Size() << " promotions already written (the import due since "
        << ShownStamp(state.promotion_import.Stamp()) << ")\n";
  }
  for (const auto& [column, value] : state.kept_cursors.All()) {
    out << "  cursor accepted, not yet stored      " << column << " = " << value << "\n";
  }
  out << "  closings owed (later-day cancellations, late sales) " << state.owed_closings.size()
      << "\n";
  for (const OwedClosing& o : state.owed_closings) {
    out << "    " << ShownDay(o.day) << " till " << Shown(o.till) << ": owed since "
        << ShownDate(o.since) << ", " << o.failures << " failed tries, next "
        << (o.retry_at.IsZero() ? "at once" : ShownDate(o.retry_at)) << "\n";
  }
}

void WriteSettingsText(const SettingsFacts& f, std::ostream& out) {
  const IntegrationSettings& s = f.settings;
  out << "\nPlatform\n"
      << "  address (zentrovia_url1)     " << Shown(s.zentrovia_url1) << "\n"
      << "  user (zentrovia_usuario)     " << Shown(s.zentrovia_usuario) << "\n"
      << "  company (zentrovia_idempresa) " << Shown(s.zentrovia_idempresa) << "\n"
      << "  local (zentrovia_idlocal)    " << Shown(s.zentrovia_idlocal) << "\n"
      << "  interval (zentrovia_intervalo) " << s.zentrovia_intervalo << " s\n";
  // The values above are printed whether or not a qualifying row was found.
  if (!f.has_row) {
    out << "  no qualifying padrao row (codigo not null and cgc not empty): the service "
           "has no platform account\n";
  }
  using S = IntegrationSettings;
  // Pads the column name to 27 and returns the stream so each caller chains its value and meaning
  // on.
  const auto cursor = [&out](const char* name) -> std::ostream& {
    return out << "  " << Padded(name, 27);
  };
  out << "\nCursors\n";
  cursor(S::kDataInicio) << ShownDate(s.zentrovia_datainicio) << "  first day whose sales are sent";
  // Same floor as ReadPendingFacts uses, so this warning and the pending counts agree.
  if (s.zentrovia_datainicio < f.start_floor) {
    out << " (older than two months: the service moves it to " << ShownDate(f.start_floor)
        << " when it loads the settings)";
  }
  out << "\n";
  cursor(S::kUltVenda) << s.zentrovia_ultvenda << "  last sale sent\n";
  cursor(S::kUltCancelamento) << s.zentrovia_ultcancelamento << "  last cancellation sent\n";
  cursor(S::kUltCaixa) << ShownDate(s.zentrovia_ultcaixa)
                       << "  next day whose daily closing is due\n";
  cursor(S::kVerificaPromo) << ShownDate(s.zentrovia_verificapromo) << "  last promotion import\n";
  cursor(S::kVerificaReenvio) << ShownDate(s.zentrovia_verificareenvio)
                              << "  last check for resend requests\n";
}

// The last import time is passed in separately because PendingFacts holds only whether the import
// is due.
void WritePendingText(const PendingFacts& f, DateTime now, DateTime last_promotion_import,
                      std::ostream& out) {
  out << "\nPending\n"
      << "  sales above the sales cursor           " << f.sales << "\n"
      << "  cancellations above their cursor       " << f.cancellations << "\n"
      << "  days due for the daily closing         " << f.closing_days;
  // The first day is named only when at least one day is due.
  if (f.closing_days > 0) out << " (from " << ShownDay(f.first_closing_due) << ")";
  out << "\n"
      << "  store server's date                    " << ShownDay(f.server_date);
  // Compared by date only, so a server merely later in the day is not flagged.
  if (f.server_date < now.Date()) out << " (behind this machine's " << ShownDay(now) << ")";
  out << "\n"
      << "  resend requests poll                   " << (f.resend_poll_due ? "due" : "done today")
      << "\n"
      << "  promotion import                       "
      << (f.promotion_import_due ? "due" : "done within the hour") << " (last "
      << ShownDate(last_promotion_import) << ")\n";
}

void WritePromotionsText(const StatusFacts& f, std::ostream& out) {
  out << "\nPromotions in the store\n";
  for (const PromotionTable& t : f.promotion_tables) {
    out << "  " << Padded(t.table, 30) << t.rows << " rows";
    if (t.rejected) out << ", " << *t.rejected << " marked rejected";
    out << "\n";
  }
  // A store without the generator ends the report at its line.
  out << "  " << Padded(kBasketGenerator, 30);
  // Without the generator's value no newline follows the label.
  if (f.basket_generator) out << *f.basket_generator << "\n";
}

// Each section is guarded by its own optional, so an error midway prints only the sections read
// before it.
void WriteStoreText(const StatusFacts& f, std::ostream& out) {
  if (f.settings) WriteSettingsText(*f.settings, out);
  // pending is assigned only after settings in ReadStoreFacts, so settings is set here too.
  if (f.pending)
    WritePendingText(*f.pending, f.now, f.settings->settings.zentrovia_verificapromo, out);
  if (!f.promotion_tables.empty()) WritePromotionsText(f, out);
  if (f.missing_indexes) WriteIndexReport(*f.missing_indexes, out);
  if (f.retries) WriteJobRetrySection(out, *f.retries, f.now);
}

void WriteStatusText(const StatusFacts& f, const IClock& clock, std::ostream& out) {
  WriteInstallationText(f, out);
  WriteStateText(f.state, out);
  if (!f.connected) {
    out << "\nThe store database cannot be reached at " << f.store_server << ":" << f.store_path
        << " (port 3050, user SYSDBA): " << f.connect_error << std::endl;
  } else {
    WriteStoreText(f, out);
    // Connected but not StoreRead means ReadStoreFacts caught an error partway.
    if (!f.StoreRead())
      out << "\nThe store database answered with an error: " << f.store_error << std::endl;
  }
  // Written in every case, with -1 waiting when the store could not tell; nullptr asks for text
  // only.
  WriteLogSection(f.exe_dir, clock, f.Waiting(), out, nullptr);
  // Named only when every store read finished.
  if (f.StoreRead()) out << "\nThe next cycle would run " << f.next_job << std::endl;
}

// ---- the JSON ---------------------------------------------------------------------------

JsonValue IsoOrNull(DateTime value) {
  // A zero date becomes JSON null instead of a timestamp.
  return value.IsZero() ? JsonValue::Null() : JsonValue::String(IsoLocal(value));
}

JsonValue Text(std::string text) {
  return JsonValue::String(std::move(text));
}

JsonValue Whole(int64_t n) {
  return JsonValue::Integer(n);
}

JsonValue Flag(bool b) {
  return JsonValue::Boolean(b);
}

// Empty text becomes null, so an undamaged state file reports "damaged": null.
JsonValue TextOrNull(const std::string& text) {
  return text.empty() ? JsonValue::Null() : Text(text);
}

// An object of these members, in this order.
JsonValue Members(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonValue o = JsonValue::Object();
  for (const auto& [name, value] : members) o.Add(name, value);
  return o;
}

// A job's stamp as the store holds it; NULL on a fresh installation.
JsonValue StampOrNull(const std::optional<DateTime>& t) {
  // An absent stamp and a zero stamp both become null.
  return t ? IsoOrNull(*t) : JsonValue::Null();
}

JsonValue GapArray(const RememberedNumbers& gaps) {
  JsonValue a = JsonValue::Array();
  for (const auto& [n, since] : gaps.All())
    a.Append(Members({{"number", Whole(n)}, {"since", IsoOrNull(since)}}));
  return a;
}

JsonValue ServiceJson(const ServiceRecord& s, const std::string& error) {
  // The error is added even for a registered service, unlike the text, which shows it only when
  // unregistered.
  JsonValue o = Members({{"registered", Flag(s.registered)}});
  if (!error.empty()) o["error"] = Text(error);
  if (!s.registered) return o;
  o["state"] = Text(s.state);
  o["start_type"] = Text(s.start_type);
  o["account"] = Text(s.account);
  o["display_name"] = Text(s.display_name);
  o["binary_path"] = Text(s.binary_path);
  o["this_program"] = Flag(s.this_program);
  if (s.recovery) {
    JsonValue actions = JsonValue::Array();
    for (const ServiceRecoveryAction& a : s.recovery->actions)
      actions.Append(Members({{"action", Text(a.action)}, {"delay_s", Whole(a.delay_s)}}));
    o["recovery"] =
        Members({{"reset_period_s", Whole(s.recovery->reset_period_s)}, {"actions", actions}});
  } else {
    o["recovery"] = JsonValue::Null();
    o["recovery_error"] = Text(s.recovery_error);
  }
  return o;
}

JsonValue InstallationJson(const StatusFacts& f) {
  JsonValue o = Members({{"directory", Text(f.exe_dir)},
                         {"ini_file", Text(f.ini)},
                         {"ini_found", Flag(f.ini_found)}});
  if (f.options) {
    const auto& keys = ServiceOptionKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
      // Each key gets its value and where the value came from; sources is indexed in step with
      // keys.
      o["options"][keys[i].key] = Members(
          {{"value", Whole((*f.options).*keys[i].field)}, {"source", Text(f.options->sources[i])}});
    }
  } else {
    o["options_error"] = Text(f.options_error);
  }
  if (f.service) o["service"] = ServiceJson(*f.service, f.service_error);
  o["store"] = Members({{"server", Text(f.store_server)},
                        {"path", Text(f.store_path)},
                        {"connected", Flag(f.connected)}});
  // The connection error sits under installation.store, not under the top-level store_error.
  if (!f.connected) o["store"]["error"] = Text(f.connect_error);
  return o;
}

JsonValue StateJson(const StateFacts& f) {
  const ServiceState& state = f.state;
  JsonValue kept = JsonValue::Array();
  for (const auto& [column, value] : state.kept_cursors.All())
    kept.Append(Members({{"cursor", Text(column)}, {"value", Whole(value)}}));
  JsonValue owed = JsonValue::Array();
  for (const OwedClosing& o : state.owed_closings) {
    owed.Append(Members({{"day", IsoOrNull(o.day)},
                         {"till", Text(o.till)},
                         {"since", IsoOrNull(o.since)},
                         {"failures", Whole(o.failures)},
                         {"retry_at", IsoOrNull(o.retry_at)}}));
  }
  // Null when no poll is unfinished, instead of an empty object.
  JsonValue poll = JsonValue::Null();
  if (state.resend_poll.Active()) {
    poll = Members({{"due_since", StampOrNull(state.resend_poll.Stamp())},
                    {"documents_sent", Whole(static_cast<int64_t>(state.resend_poll.Size()))}});
  }
  JsonValue import = JsonValue::Null();
  if (state.promotion_import.Active()) {
    const auto written = static_cast<int64_t>(state.promotion_import.Size());
    import = Members({{"due_since", StampOrNull(state.promotion_import.Stamp())},
                      { "promotions_written",
                        Whole(written) }});
  }
  // Members are added in this order, so the JSON's layout follows this list.
  return Members({{"file", Text(f.path)},
                  {"found", Flag(f.found)},
                  {"damaged", TextOrNull(f.damage)},
                  {"sale_gaps", GapArray(state.sale_gaps)},
                  {"cancellation_gaps", GapArray(state.cancellation_gaps)},
                  {"resend_poll", poll},
                  {"promotion_import", import},
                  {"owed_closings", owed},
                  {"cursors_not_stored", kept}});
}

// The password (zentrovia_senha) is left out, as in the text.
JsonValue PlatformJson(const SettingsFacts& f) {
  const IntegrationSettings& s = f.settings;
  return Members({{"address", Text(s.zentrovia_url1)},
                  {"user", Text(s.zentrovia_usuario)},
                  {"company", Text(s.zentrovia_idempresa)},
                  {"local", Text(s.zentrovia_idlocal)},
                  {"interval_s", Whole(s.zentrovia_intervalo)},
                  {"settings_row", Flag(f.has_row)}});
}

JsonValue CursorsJson(const IntegrationSettings& s) {
  using S = IntegrationSettings;
  return Members({{S::kDataInicio, IsoOrNull(s.zentrovia_datainicio)},
                  {S::kUltVenda, Whole(s.zentrovia_ultvenda)},
                  {S::kUltCancelamento, Whole(s.zentrovia_ultcancelamento)},
                  {S::kUltCaixa, IsoOrNull(s.zentrovia_ultcaixa)},
                  {S::kVerificaPromo, IsoOrNull(s.zentrovia_verificapromo)},
                  {S::kVerificaReenvio, IsoOrNull(s.zentrovia_verificareenvio)}});
}

JsonValue PendingJson(const PendingFacts& f) {
  return Members({{"sales", Whole(f.sales)},
                  {"cancellations", Whole(f.cancellations)},
                  {"closing_days", Whole(f.closing_days)},
                  {"store_server_date", IsoOrNull(f.server_date)},
                  {"resend_poll_due", Flag(f.resend_poll_due)},
                  {"promotion_import_due", Flag(f.promotion_import_due)}});
}

JsonValue StatusJson(const StatusFacts& f, const IClock& clock) {
  JsonValue j = JsonValue::Object();
  j["version"] = Text(VersionText());
  j["installation"] = InstallationJson(f);
  // Null when the store part was not reached; cursors and pending may be set while next_job is
  // null after a later error.
  j["cursors"] = f.settings ? CursorsJson(f.settings->settings) : JsonValue::Null();
  j["pending"] = f.pending ? PendingJson(*f.pending) : JsonValue::Null();
  j["next_job"] = f.next_job ? Text(f.next_job) : JsonValue::Null();
  j["state"] = StateJson(f.state);
  if (f.settings) {
    // After "state": the platform's member stands where it always stood.
    j["platform"] = PlatformJson(*f.settings);
  }
  // Only store reads that failed after connecting are reported here.
  if (f.connected && !f.StoreRead()) j["store_error"] = Text(f.store_error);
  // Text written to this stream is dropped when the function returns; only what the call adds
  // through &j reaches the report.
  std::ostringstream unused;
  WriteLogSection(f.exe_dir, clock, f.Waiting(), unused, &j);
  return j;
}

}  // namespace

int RunStatusReport(const std::string& exe_dir, const IClock& clock, std::ostream& out) {
  // The facts are read once; the writer and the exit code both use the same reading.
  const StatusFacts facts = ReadStatusFacts(exe_dir, clock);
  WriteStatusText(facts, clock, out);
  return ExitCodeOf(facts);
}

int RunStatusReportJson(const std::string& exe_dir, const IClock& clock, std::ostream& out) {
  const StatusFacts facts = ReadStatusFacts(exe_dir, clock);
  // Texts of the store or the log that are not UTF-8 are replaced, never a failed report.
  out << WriteJson(StatusJson(facts, clock), 2) << std::endl;
  return ExitCodeOf(facts);
}

}  // namespace zv
