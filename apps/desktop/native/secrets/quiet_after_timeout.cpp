#include "secrets/quiet_after_timeout.hpp"

#include <atomic>

namespace desktop_lib::secrets::libsecret {
namespace {

using Clock = std::chrono::steady_clock;

// Until when the service counts as hung, in steady-clock ticks; 0: it does not.
std::atomic<Clock::rep> hung_until{0};

}  // namespace

bool service_hung() {
  const Clock::rep until = hung_until.load();
  return until != 0 && Clock::now().time_since_epoch().count() < until;
}

void mark_hung() { hung_until.store((Clock::now() + kQuietAfterTimeout).time_since_epoch().count()); }

void reset_hung_service() { hung_until.store(0); }

}  // namespace desktop_lib::secrets::libsecret
