#pragma once
// The service's timing, each value once: the cycle's pauses, the retry steps, the deadlines'
// defaults and the time-outs of the platform calls and the internet probe. The log lines that
// name one of them are built from it (base/log_texts.h).

#include <array>
#include <cstdint>

namespace zv::timing {

// The first cycle after a service start (the store server may still be starting with the
// machine): the default of the [SrvZentrovia] key FirstCycleSeconds.
inline constexpr int kFirstCycleSeconds = 180;
// The timer's interval after a cycle that ran a job, and after any other cycle.
inline constexpr uint32_t kIntervalAfterJobMs = 10'000;
inline constexpr uint32_t kIntervalOtherwiseMs = 30'000;
// The timer's interval after a cycle whose uploads stopped at their drain bound with
// documents still waiting: the next cycle comes almost at once, so that the link does not
// idle while a backlog waits. Short, but not none: the io_context's other work (the watchdog
// pings, a stop) gets its turn between two drains.
inline constexpr uint32_t kDrainBreathMs = 100;

// The cycle's retry pause after a failed job, and the long one after the internet probe
// failed or a host name did not resolve.
inline constexpr int64_t kShortPauseSeconds = 60;
inline constexpr int64_t kLongPauseSeconds = 900;

// The promotion import runs at most once in this many minutes.
inline constexpr int64_t kPromotionSpacingMinutes = 60;

// The wait after the 1st, 2nd ... failure in a row of a due-tested job or of an owed closing
// resend; the last value repeats. Short at first, so a blip (a platform restarting, a store
// backup's lock) costs a minute; then growing to the cycle's long pause.
inline constexpr std::array<int64_t, 5> kRetryWaitSeconds = {60, 120, 300, 600, kLongPauseSeconds};

// The defaults of the [SrvZentrovia] deadlines (base/service_options.h).
inline constexpr int kStoreCallDeadlineSeconds = 120;
inline constexpr int kCycleCeilingSeconds = 600;
// Each drain cycle probes the internet once: 15 s keeps the probes of a backlog at the pace of
// the cycles before there was no interval between drains (5 s of posts, then 10 s idle).
inline constexpr int kDrainSeconds = 15;

// A platform call: connecting, and waiting for the answer.
inline constexpr long kPlatformConnectTimeoutMs = 30'000;
inline constexpr long kPlatformReceiveTimeoutMs = 30'000;

// The internet probe: each phase of its one request (name and connect, send, receive).
inline constexpr long kProbePhaseTimeoutMs = 2'000;

// Attaching to the store server.
inline constexpr int32_t kStoreConnectTimeoutSeconds = 15;

}  // namespace zv::timing
