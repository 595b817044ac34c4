#pragma once
// A partial cancellation has no till of its own at the platform: the cancellation upload posts
// it to a pseudo-till, and the daily closing and the closing resend send the day's partial
// cancellations under the same one.

namespace zv {

inline constexpr const char* kPartialCancellationTill = "9999";

}  // namespace zv
