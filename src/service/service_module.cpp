// The service module's lifecycle events. Each writes exactly one log line.

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "base/errors.h"
#include "base/log_texts.h"
#include "base/timing.h"
#include "base/version.h"
#include "closings/closing_resend.h"
#include "closings/daily_closing.h"
#include "closings/resend_requests.h"
#include "movements/cancellation_upload.h"
#include "movements/movement_resend.h"
#include "movements/sales_upload.h"
#include "os/system.h"
#include "platform/timestamp.h"
#include "promotions/promotion_import.h"
#include "service/srv_zentrovia.h"

namespace zv {

TSrvZentrovia::TSrvZentrovia(ServiceEnvironment env)
    : env_(std::move(env)),
      ZentroviaTimer(*env_.timer),
      log_(env_.exe_dir + "Zentrovia.log", *env_.clock, env_.date_separator, env_.time_separator),
      zentrovia_(*env_.transport, settings_),
      context_{store_,
               zentrovia_,
               settings_,
               ZentroviaTimer,
               *env_.clock,
               [this](const std::string& msg) { DoSaveLog(msg); },
               [this] { return StopRequested(); },
               env_.date_separator,
               ServiceOptions{},
               ServiceState{},
               [this] { return paused_.load(); }},
      cycle_(
          ZentroviaTimer, *env_.clock, [this](const std::string& msg) { DoSaveLog(msg); },
          settings_, *this) {
  ZentroviaTimer.Disable();
  ZentroviaTimer.SetOnTimer([this] { ZentroviaTimerTimer(); });
  context_.resend_closing = [this](DateTime DataCaixa, const std::string& Terminal) {
    ReenviaCaixaZentrovia(DataCaixa, Terminal);
  };
  context_.resend_owed_closing = [this](const OwedClosing& owed, DoneParts& done) {
    zv::ReenviaCaixaZentrovia(context_, owed.day, owed.till, "devido", nullptr, &done);
  };
  context_.closing_figures = [this](DateTime day, const std::string& till) {
    return ClosingFiguresNow(context_, day, till);
  };
  cycle_.SetSeparators(env_.date_separator, env_.time_separator);
  if (env_.rotate_log) {
    // A section that cannot be read keeps the default limits; the connect step names the key.
    ServiceOptions options;
    try {
      options = LoadServiceOptions(env_.exe_dir);
    } catch (const std::exception&) {
    }
    EnableLogRotation(options);
  }
  ServiceCreate();
  // What survives a restart: read once, at process start.
  context_.state_file = StateFile(env_.exe_dir + kStateFileName);
  context_.state_file.Load(context_.state, [this](const std::string& msg) { DoSaveLog(msg); });
}

TSrvZentrovia::~TSrvZentrovia() {
  ZentroviaTimer.Disable();
  ZentroviaTimer.SetOnTimer(nullptr);
  try {
    ServiceDestroy();
  } catch (...) {
    // The process is ending; a log that cannot be written has nowhere else to go.
  }
}

void TSrvZentrovia::DoSaveLog(const std::string& Msg) {
  log_.Write(Msg);
}

void TSrvZentrovia::EnableLogRotation(const ServiceOptions& options) {
  log_.EnableRotation(static_cast<int64_t>(options.log_file_kib) * 1024, options.log_files);
}

void TSrvZentrovia::ServiceCreate() {
  DoSaveLog(log_text::kServiceCreated);
}

void TSrvZentrovia::ServiceDestroy() {
  DoSaveLog(log_text::kServiceDestroyed);
}

void TSrvZentrovia::ServiceBeforeInstall() {
  DoSaveLog(log_text::kInstalling);
}
void TSrvZentrovia::ServiceAfterInstall() {
  DoSaveLog(log_text::kInstalled);
}
void TSrvZentrovia::ServiceBeforeUninstall() {
  DoSaveLog(log_text::kUninstalling);
}
void TSrvZentrovia::ServiceAfterUninstall() {
  DoSaveLog(log_text::kUninstalled);
}

void TSrvZentrovia::ServiceStart() {
  // A section that cannot be read gives the default first cycle here: the first cycle's
  // connect step reads it again and stops with the error naming the key.
  int first_cycle_s = timing::kFirstCycleSeconds;
  try {
    first_cycle_s = LoadServiceOptions(env_.exe_dir).first_cycle_s;
  } catch (const std::exception&) {
  }
  cycle_.FCooldownUntil = DateTime();
  ZentroviaTimer.Disable();
  ZentroviaTimer.SetInterval(static_cast<uint32_t>(first_cycle_s) * 1000u);
  db_connected_ = false;
  ZentroviaTimer.Enable();
  DoSaveLog(log_text::ServiceStarted(first_cycle_s) + VersionText());
}

void TSrvZentrovia::ServiceExecute() {
  DoSaveLog(log_text::kServiceExecuted);
  ZentroviaTimer.Enable();
  if (!env_.firewall_setup) return;
  // Best effort: nothing depends on the firewall, and nothing is logged about it.
  try {
    OpenDatabasePortInFirewall();
  } catch (...) {
  }
  try {
    DesbloqueiaAppFirewall(env_.exe_path);
  } catch (...) {
  }
}

void TSrvZentrovia::ServiceExecuteEnd() {
  ZentroviaTimer.Disable();
}

void TSrvZentrovia::ServicePause() {
  paused_ = true;
  DoSaveLog(log_text::kServicePaused);
}
void TSrvZentrovia::ServiceContinue() {
  paused_ = false;
  DoSaveLog(log_text::kServiceContinued);
}
void TSrvZentrovia::ServiceShutdown() {
  DoSaveLog(log_text::kServiceFinished);
}

void TSrvZentrovia::ServiceStop() {
  // No cycle starts after this point, and a running one is waited for.
  stopping_ = true;
  std::lock_guard<std::mutex> cycle_lock(cycle_mutex_);
  store_.Release();
  if (ZentroviaTimer.Enabled()) ZentroviaTimer.Disable();
  DoSaveLog(log_text::kServiceStopped);
}

// ---- Sync cycle ----

CycleOutcome TSrvZentrovia::ZentroviaTimerTimer() {
  std::lock_guard<std::mutex> cycle_lock(cycle_mutex_);
  if (StopRequested()) return CycleOutcome::Stopped;
  CycleCeilingScope ceiling(ceiling_, context_.options.cycle_ceiling_s);
  return cycle_.Run();
}

void TSrvZentrovia::CycleStuck(const std::string& what, int ceiling_s) {
  const std::string text = log_text::CycleStuck(ceiling_s, what);
  if (env_.stuck_on_terminal) std::cerr << "SrvZentrovia: " << text << std::endl;
  // The log is written from a thread of its own: the stuck cycle may be the one holding it
  // (a log file on a share that stopped answering).
  auto written = std::make_shared<std::promise<bool>>();
  std::future<bool> done = written->get_future();
  std::thread([this, text, written] {
    try {
      DoSaveLog(text);
      written->set_value(true);
    } catch (...) {
      written->set_value(false);
    }
  }).detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !done.get())
    ReportOutsideLog("SrvZentrovia: " + text);
  std::_Exit(env_.stuck_exit_code);
}

void TSrvZentrovia::RunJob(ZentroviaJob job) {
  ceiling_.Doing(JobName(job));
  context_.report = JobReport();
  context_.yielded = false;
  context_.drain_end = DrainEnd::None;
  switch (job) {
    case ZentroviaJob::VerificaReenvio:
      return VerificaReenvio();
    case ZentroviaJob::AtualizaPromo:
      return AtualizaPromo();
    case ZentroviaJob::FechamentoCaixa:
      return FechamentoCaixaZentrovia();
    case ZentroviaJob::EnviarVendas:
      return EnviarVendasZentrovia();
  }
}

bool TSrvZentrovia::isInternetOk() {
  if (env_.skip_probe) return true;
  for (const ProbeHost& host : env_.probe_hosts) {
    if (TestUrl(host, false)) return true;
    if (TestUrl(host, true)) return true;
  }
  return false;
}

bool TSrvZentrovia::TestUrl(const ProbeHost& Host, bool UseHttps) {
  if (!env_.url_tester) return false;
  try {
    return env_.url_tester->TestUrl(Host, UseHttps);
  } catch (...) {
    return false;
  }
}

// ---- Store and platform ----

void TSrvZentrovia::IniConn() {
  // Read at every connect step, so an edited ini file takes effect without a restart; a
  // value that cannot be read ends the step with an error naming the key.
  ceiling_.Doing("IniConn");
  context_.options = LoadServiceOptions(env_.exe_dir);
  if (env_.rotate_log) EnableLogRotation(context_.options);
  if (!env_.drain_backlog) context_.options.drain_s = 0;
  store_.CallDeadline = std::chrono::seconds(context_.options.store_call_deadline_s);
  ceiling_.Adjust(context_.options.cycle_ceiling_s);
  std::string error;
  db_connected_ = ConnectStore(&error);
  if (db_connected_) connect_error_logged_.clear();
  if (!db_connected_) {
    // A client library that does not load is named, with where it was looked for and what
    // to install, and so is a database shut down for maintenance, once for each different
    // text; the failure line follows as always.
    const bool named = error.rfind(log_text::kClientLibraryMissing, 0) == 0 ||
                       error.rfind(log_text::kStoreShutDownHead, 0) == 0;
    if (named && error != connect_error_logged_) {
      DoSaveLog(error);
      connect_error_logged_ = error;
    }
    DoSaveLog(log_text::kStoreConnectFailed);
  }
  GetCredenciaisZentrovia();
  // The state is used only with the store it belongs to.
  if (!settings_.cnpj.empty()) {
    context_.state_file.BindToStore(context_.state, StateStoreName(settings_),
                                    [this](const std::string& msg) { DoSaveLog(msg); });
  }
}

std::string TSrvZentrovia::VerificarErroJSON(const std::string& AJson) {
  return zv::VerificarErroJSON(context_, AJson);
}

std::string TSrvZentrovia::DateTimeToISO8601(DateTime ADateTime) {
  return zv::DateTimeToISO8601(ADateTime);
}

// ---- Jobs ----

void TSrvZentrovia::VerificaReenvio() {
  zv::VerificaReenvio(context_);
}
void TSrvZentrovia::AtualizaPromo() {
  zv::AtualizaPromo(context_, &promotion_counts_);
}
void TSrvZentrovia::FechamentoCaixaZentrovia() {
  zv::FechamentoCaixaZentrovia(context_);
}
void TSrvZentrovia::EnviarVendasZentrovia() {
  zv::EnviarVendasZentrovia(context_);
}
void TSrvZentrovia::EnviarVendasCanceladas() {
  zv::EnviarVendasCanceladas(context_);
}
void TSrvZentrovia::CarregaVendasReenvioZentrovia(DateTime DataVenda, const std::string& Terminal) {
  zv::CarregaVendasReenvioZentrovia(context_, DataVenda, Terminal);
}
void TSrvZentrovia::ReenviaCaixaZentrovia(DateTime DataCaixa, const std::string& Terminal) {
  zv::ReenviaCaixaZentrovia(context_, DataCaixa, Terminal);
}

}  // namespace zv
