#include "jobs/sales_after_closing.h"

#include <optional>

#include "jobs/owed_closings.h"

namespace zv {

bool OweClosingIfUncounted(JobContext& ctx, DateTime day, const std::string& till) {
  if (till.empty() || !(day.Date() < ctx.settings.zentrovia_ultcaixa.Date())) return false;
  const std::optional<ClosingFigures> posted = ctx.state.closings_counted.Posted(day, till);
  if (!posted) return false;
  // Owed already with nothing of it sent: it goes out with the totals of its turn.
  const OwedClosing* owed = ctx.state.FindOwedClosing(day, till);
  if (owed && owed->done.Size() == 0) return false;
  // Without a way to read the figures the closing cannot be judged counted: one closing too
  // many costs less than a closing that stays wrong.
  if (ctx.closing_figures && ctx.closing_figures(day.Date(), till) == *posted) return false;
  return OweClosing(ctx, day, till);
}

}  // namespace zv
