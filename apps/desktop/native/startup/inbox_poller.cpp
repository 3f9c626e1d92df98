#include "startup/inbox_poller.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "commands/refresh_inbox.hpp"

namespace desktop_lib::startup {

void refresh_all_inboxes(commands::App& app) {
  app.runtime.spawn([&app] { (void)commands::refresh_inbox(app, "", "inbox"); });
}

void run_inbox_poller(runtime::Clock& clock, const std::function<void()>& start_refresh) {
  for (;;) {
    clock.sleep_for(kPollPeriod);
    start_refresh();
  }
}

bool start_inbox_poller(commands::App& app, runtime::Clock& clock) {
  try {
    std::thread poller([&app, &clock] {
      pthread_setname_np(pthread_self(), kPollerThreadName);
      run_inbox_poller(clock, [&app] { refresh_all_inboxes(app); });
    });
    poller.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace desktop_lib::startup
