#pragma once
// What every job of the sync cycle receives: the store session, the platform client, the
// settings, the log, the timer and the clock. The service module owns all of them and hands
// them over; a test builds one over a real store and the fake platform.
// Threads: used only by the thread that runs the cycle, one job at a time; a job may lend the
// platform client (never the rest) to its drain's posting thread between Start and Wait. The
// service control thread reaches a running job only through stop_requested and
// pause_requested, which read atomics of the service module.

#include <cstdint>
#include <exception>
#include <functional>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/datetime.h"
#include "base/integration_settings.h"
#include "base/log_sink.h"
#include "base/service_options.h"
#include "base/zentrovia_timer.h"
#include "jobs/service_state.h"
#include "platform/answer.h"
#include "platform/zentrovia_client.h"
#include "store/store_session.h"

namespace zv {

// The kinds of document a job posts, as the report counts them.
enum class PostedKind {
  Sale,
  Cancellation,
  Closing,  // the daily closing's own documents
  Resend,   // posted again at the platform's request or after a later-day cancellation
};

// What the job that runs did: the documents it posted, by kind, and the cursors it moved.
// The service module clears it before each job; the foreground run reads it afterwards.
// How a backlog drain ended (jobs/drain.h).
enum class DrainEnd {
  None,         // no drain ran, or one ended by an error
  NoneWaiting,  // nothing was left to send
  Bound,        // its time was up after a post: more may wait
  Interrupted,  // a stop or pause request
};

class JobReport {
 public:
  struct Posts {
    uint64_t posted = 0;       // posts that got an answer
    uint64_t accepted = 0;     // of those, accepted by the platform
    uint64_t refused = 0;      // of those, rejected by the platform
    uint64_t passed_over = 0;  // of those, empty bodies for records that cannot be built
  };

  void NotePost(PostedKind kind, PlatformVerdict verdict, bool passed_over) {
    Posts& p = posts_[static_cast<size_t>(kind)];
    ++p.posted;
    if (verdict == PlatformVerdict::Accepted) ++p.accepted;
    if (verdict == PlatformVerdict::Rejected) ++p.refused;
    if (passed_over) ++p.passed_over;
  }
  void NoteCursorMoved(const std::string& cursor) { cursors_moved_.insert(cursor); }

  const Posts& Of(PostedKind kind) const { return posts_[static_cast<size_t>(kind)]; }
  uint64_t Posted() const {
    uint64_t n = 0;
    for (const Posts& p : posts_) n += p.posted;
    return n;
  }
  // Whether the cursor of that settings column moved.
  bool CursorMoved(const std::string& cursor) const { return cursors_moved_.count(cursor) != 0; }

 private:
  Posts posts_[4];
  std::set<std::string> cursors_moved_;
};

struct JobContext {
  TStoreSession& store;
  TZentrovia& platform;
  IntegrationSettings& settings;
  IZentroviaTimer& timer;
  const IClock& clock;
  LogSink log;
  // Asked between the steps of a long job; empty: never.
  std::function<bool()> stop_requested;
  // The date separator of the log's "dd/mm/yyyy" texts.
  char date_separator = '/';
  // The service's own settings (Dorvali.ini, [SrvZentrovia]) as last read by the connect step.
  ServiceOptions options;
  // What survives a restart besides the store's cursors (jobs/service_state.h): late-commit
  // gaps, an unfinished resend poll or promotion import, owed closing resends.
  ServiceState state;
  // Asked between the documents of a backlog drain; empty: never.
  std::function<bool()> pause_requested = {};
  // ReenviaCaixaZentrovia (closings/), wired by whoever builds the context: the closing jobs
  // call the movement jobs, so a movement job reaches the closing resend only through here.
  std::function<void(DateTime DataCaixa, const std::string& Terminal)> resend_closing = {};
  // The same for a closing that a later-day cancellation owes (jobs/owed_closings.h): the
  // documents already done are kept in `done`; raises when one failed.
  std::function<void(const OwedClosing& owed, DoneParts& done)> resend_owed_closing = {};
  // The figures the closing of that day and till would carry now (closings/), wired the same
  // way; empty: not known, and a sale posted after its day's closing owes that closing.
  std::function<ClosingFigures(DateTime day, const std::string& till)> closing_figures = {};
  JobReport report = {};
  // Where `state` is kept; none: in memory only.
  StateFile state_file = {};
  // Set by a job that stopped at its time bound with work left (the resend poll, the
  // promotion import): it goes on from there in a later cycle, after the sales upload had a
  // turn. The service module clears it before each job.
  bool yielded = false;
  // How the last backlog drain of the job ended (jobs/drain.h): the cycle comes back at once
  // after one that ended at its bound. The service module clears it before each job.
  DrainEnd drain_end = DrainEnd::None;

  void DoSaveLog(const std::string& msg) const { log(msg); }
  // Writes what changed in `state` to its file; raises EInOutError when it cannot (the changes
  // stay noted for the next save).
  void SaveState() { state_file.Save(state); }
  bool StopRequested() const { return stop_requested && stop_requested(); }
  bool PauseRequested() const { return pause_requested && pause_requested(); }
  // The settings reload (GetCredenciaisZentrovia): reopens the connection and reads `padrao`.
  void ReloadSettings();
  // The closing of one day and till posted again (resend_closing); raises ENotAvailable when
  // the context was built without it, so the caller keeps its cursor.
  void ResendClosing(DateTime DataCaixa, const std::string& Terminal) const;
};

// The uploads stop the timer while they run; every way out, an error included, leaves it
// running at the configured interval (zentrovia_intervalo seconds).
class UploadTimerGuard {
 public:
  explicit UploadTimerGuard(JobContext& ctx) : ctx_(ctx) { ctx_.timer.Disable(); }
  ~UploadTimerGuard() {
    ctx_.timer.SetInterval(static_cast<uint32_t>(ctx_.settings.zentrovia_intervalo * 1000));
    ctx_.timer.Enable();
  }
  UploadTimerGuard(const UploadTimerGuard&) = delete;
  UploadTimerGuard& operator=(const UploadTimerGuard&) = delete;

 private:
  JobContext& ctx_;
};

// VerificarErroJSON: the text that ends an upload's log line (platform/answer.h), logging the
// posted document first when the platform rejected it.
std::string VerificarErroJSON(JobContext& ctx, const std::string& AJson);

// Log line and cursor of one post of a `kind` document whose answer decides whether a cursor
// moves (the post is noted in ctx.report):
//  - the line `log_prefix` + the answer's text goes to the log (the rejected document first);
//  - the cursor moves (`move_cursor`) when the answer is a verdict on the document (accepted
//    or rejected), or always when `passed_over` (an empty body posted for a document that
//    cannot be built: the decision to pass it over was taken before the post);
//  - once the post has returned, a log that cannot be written does not keep the cursor
//    where it was: the log's error is raised after the cursor has moved;
//  - an answer without a verdict (a login error, a page that is not JSON, a 404 ...) leaves
//    the cursor and raises ERESTException with the answer's text, so the cycle pauses and
//    the document goes out again once the channel is right.
void LogAnswerAndAdvance(JobContext& ctx, PostedKind kind, const TZentrovRetornos& retorno,
                         const std::string& log_prefix, bool passed_over,
                         const std::function<void()>& move_cursor);
// The same for a job that moves its cursor once after several posts: a log that cannot be
// written once the post has a verdict is kept in `log_failure` (the first such failure) for
// after the cursor, instead of raised.
void LogAnswerAndAdvance(JobContext& ctx, PostedKind kind, const TZentrovRetornos& retorno,
                         const std::string& log_prefix, bool passed_over,
                         const std::function<void()>& move_cursor, std::exception_ptr& log_failure);

}  // namespace zv
