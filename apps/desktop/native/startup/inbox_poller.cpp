/*
 * Runs one detached thread that, after each sleep, hands an inbox refresh to the worker pool. One
 * RunningRefreshes object, made here, is shared by every tick and every spawned task.
 */
#include "startup/inbox_poller.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>


namespace desktop_lib::startup {

void refresh_all_inboxes(commands::App& app, const std::shared_ptr<commands::RunningRefreshes>& running) {
  app.runtime.spawn([&app, running] { (void)commands::refresh_inbox(app, "", "inbox", running.get()); });
}

void run_inbox_poller(runtime::Clock& clock, const std::function<void()>& start_refresh) {
  for (;;) {
    clock.sleep_for(kPollPeriod);
    start_refresh();
  }
}

bool start_inbox_poller(commands::App& app, runtime::Clock& clock) {
  try {
    auto running = std::make_shared<commands::RunningRefreshes>();
    // `app` and `clock` are held by reference by a thread that never ends, so both must live until
    // the process exits.
    std::thread poller([&app, &clock, running] {
      pthread_setname_np(pthread_self(), kPollerThreadName);
      run_inbox_poller(clock, [&app, &running] { refresh_all_inboxes(app, running); });
    });
    poller.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace desktop_lib::startup
