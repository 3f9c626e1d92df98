#pragma once
// The one background thread the program keeps: every 60 seconds it starts a refresh of every account's
// inbox and goes straight back to sleep, never waiting for the refresh or learning how it went. An account
// whose refresh from an earlier tick is still running is left out of the tick: a server slower than the
// period would otherwise see each tick overtake the last one at the sync gate, and nothing be stored.

#include <chrono>
#include <functional>
#include <memory>

#include "commands/app.hpp"
#include "commands/refresh_inbox.hpp"
#include "runtime/clock.hpp"

namespace desktop_lib::startup {

inline constexpr std::chrono::seconds kPollPeriod{60};
inline constexpr char kPollerThreadName[] = "quenrift-inbox";

// One tick's work: a refresh of every account's inbox on the worker pool, leaving out the accounts that
// `running` (the poller's own) holds; its result is dropped.
void refresh_all_inboxes(commands::App& app, const std::shared_ptr<commands::RunningRefreshes>& running);

// The thread's body: sleep a full period, then `start_refresh`, forever.
[[noreturn]] void run_inbox_poller(runtime::Clock& clock, const std::function<void()>& start_refresh);

// Starts the detached poller thread for `app`. False when the thread could not be created.
bool start_inbox_poller(commands::App& app, runtime::Clock& clock);

}  // namespace desktop_lib::startup
