/*
 * Carries out the shared job rules: error lines, keeping or passing over data errors, saving the
 * state before an act, and cursor moves. The integer MoveCursor and StoreKeptCursor pair up
 * through ctx.state.kept_cursors: a value the store refused is kept and saved, and StoreKeptCursor
 * writes it to the store before the job posts again.
 */
#include "jobs/job_rules.h"

#include <optional>

#include "base/log_texts.h"
#include "store/store_query.h"

namespace zv {

namespace {

void RunUpdate(TStoreQuery& q) {
  q.Prepare();
  q.ExecSQL();
}

}  // namespace

std::string ErrorLines(const std::string& prefix, const std::string& kind,
                       const std::string& message) {
  return prefix + kind + "\r\n" + log_text::kMessagePrefix + message;
}

void KeepDataError(std::exception_ptr& slot, const std::function<void()>& read) {
  try {
    read();
  } catch (const std::exception& e) {
    if (!IsDataError(e)) throw;
    // Only the first data error is kept; later ones are dropped.
    if (!slot) slot = std::current_exception();
  }
}

bool BuildOrPassOver(JobContext& ctx, std::string& body, const std::string& error_prefix,
                     const std::function<void()>& build) {
  try {
    build();
    return false;
  } catch (const std::exception& e) {
    if (!IsDataError(e)) throw;
    body.clear();
    ctx.DoSaveLog(body);
    // Both kinds of data error are ours, so they carry a kind name.
    LogError(ctx, error_prefix, static_cast<const Exception&>(e));
    return true;
  }
}

void SaveThenAct(JobContext& ctx, const std::function<void()>& act) {
  ctx.SaveState();
  act();
}

void MoveCursor(JobContext& ctx, TStoreQuery& q, const char* update, const char* param,
                const char* name, int64_t value, int64_t& in_memory) {
  try {
    q.ClearSQL();
    q.AddSQL(update);
    q.ParamByName(param).AsInteger(value);
    RunUpdate(q);
  } catch (const std::exception&) {
    // The value is kept before the save is tried, so it stays in memory even when the save fails
    // too.
    ctx.state.kept_cursors.Keep(name, value);
    try {
      ctx.SaveState();
    } catch (const std::exception&) {
      // Kept in memory: this process stores it before it posts again; the store's error is
      // the one to report.
    }
    throw;
  }
  // Reached only after the update ran, so in_memory never gets ahead of the store.
  in_memory = value;
  ctx.report.NoteCursorMoved(name);
}

void StoreKeptCursor(JobContext& ctx, TStoreQuery& q, const char* update, const char* param,
                     const char* name, int64_t& in_memory) {
  const std::optional<int64_t> kept = ctx.state.kept_cursors.Of(name);
  if (!kept) return;
  // Example: kept 120 with in_memory 118 writes 120; kept 118 with in_memory 120 writes nothing
  // but still drops the kept entry below.
  if (*kept > in_memory) {
    ctx.store.Reopen();
    q.ClearSQL();
    q.AddSQL(update);
    q.ParamByName(param).AsInteger(*kept);
    RunUpdate(q);
    in_memory = *kept;
    ctx.report.NoteCursorMoved(name);
  }
  ctx.state.kept_cursors.Stored(name);
  ctx.SaveState();
}

// Keeps nothing in the state: a failed update raises with in_memory left as it was.
void MoveCursor(JobContext& ctx, TStoreQuery& q, const char* update, const char* param,
                const char* name, DateTime value, CursorBinding binding, DateTime& in_memory) {
  q.ClearSQL();
  q.AddSQL(update);
  if (binding == CursorBinding::Date) {
    q.ParamByName(param).AsDate(value);
  } else {
    q.ParamByName(param).AsDateTime(value);
  }
  RunUpdate(q);
  in_memory = value;
  ctx.report.NoteCursorMoved(name);
}

}  // namespace zv
