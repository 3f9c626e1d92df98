// The runtime's pools, poisonable locks, the manual clock, and the shared command state built on them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "commands/app_state.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "store_fixture.hpp"

namespace desktop_lib {
namespace {

using namespace std::chrono_literals;
using runtime::Interrupted;
using runtime::Runtime;

// run_blocking returns the job's value inside an expected, and a job that throws gives
// unexpected(Interrupted), whether it throws a std::exception or a bare int as on the next lines.
TEST(Runtime, BlockingJobsGiveTheirValueOrInterrupted) {
  Runtime rt;
  EXPECT_EQ(rt.run_blocking([] { return 42; }), 42);
  EXPECT_EQ(rt.run_blocking([]() -> int { throw std::runtime_error("boom"); }), std::unexpected(Interrupted{}));
  EXPECT_EQ(rt.run_blocking([]() -> int { throw 7; }), std::unexpected(Interrupted{}));
  int ran = 0;
  // A job returning void still yields an expected that has a value, and the job has run by the
  // time run_blocking returns.
  EXPECT_TRUE(rt.run_blocking([&] { ran = 1; }).has_value());
  EXPECT_EQ(ran, 1);
}

// Eight bodies whose blocking jobs can only finish together: they deadlock unless bodies and jobs have
// threads of their own, and the jobs run side by side.
TEST(Runtime, BodiesWaitingOnBlockingJobsDoNotStarveEachOther) {
  constexpr int kBodies = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int finished = 0;
  int met = 0;
  Runtime rt({.workers = kBodies, .blocking = kBodies});  // joined first, while the above still exist
  for (int i = 0; i < kBodies; ++i) {
    rt.spawn([&] {
      // Each body blocks on a job that waits until all eight jobs have arrived. If the pool had
      // fewer threads for bodies or jobs, the waits would time out after 20s and met would stay
      // below kBodies.
      auto together = rt.run_blocking([&] {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        // wait_for with a predicate returns the predicate's last value: true once all eight
        // arrived, false on timeout. That bool becomes the job's value.
        return changed.wait_for(lock, 20s, [&] { return arrived == kBodies; });
      });
      std::lock_guard lock(mutex);
      // met counts only jobs that both ran and saw all eight arrive.
      if (together && *together) ++met;
      ++finished;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  // The 30s limit outlasts the jobs' 20s wait, so starvation shows up as a short met count rather
  // than as this wait failing.
  ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return finished == kBodies; }));
  EXPECT_EQ(met, kBodies);
  lock.unlock();
}

TEST(Runtime, ABodyThatThrowsEndsAloneAndThePoolGoesOn) {
  std::atomic<bool> later{false};
  Runtime rt({.workers = 1, .blocking = 1});
  // With a single worker, the second body can only run if that worker outlives the first body's
  // exception.
  rt.spawn([] { throw std::runtime_error("body failure"); });
  rt.spawn([&] { later = true; });
  // Polls for up to 2000 × 5ms, about ten seconds.
  for (int i = 0; i < 2000 && !later; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(later);
}

TEST(ManualClock, SleepersWakeOnlyWhenTheClockPassesTheirEnd) {
  runtime::ManualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(60s);
    woke = true;
  });
  while (clock.sleepers() == 0) std::this_thread::sleep_for(1ms);
  clock.advance(59s);
  // 59s is short of the 60s end; the pause gives a wrongly woken sleeper time to set woke.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  // The total of 59s + 1s reaches the end exactly, which is enough to wake it; otherwise join
  // would hang.
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke);
  // The clock starts at the epoch and moves only by the two advances.
  EXPECT_EQ(clock.now(), std::chrono::system_clock::time_point{} + 60s);
}

// Generations start at 1 per key and rise by one per begin. Keys match exactly, so "A" and "a "
// count apart from "a". current holds only for the latest generation and never for an unknown id.
TEST(SyncGate, GenerationsCountPerExactAccountId) {
  sync_gate::SyncGate gate;
  EXPECT_FALSE(gate.current("a", 0));
  EXPECT_EQ(gate.begin("a"), 1u);
  EXPECT_EQ(gate.begin("a"), 2u);
  EXPECT_EQ(gate.begin("b"), 1u);
  EXPECT_EQ(gate.begin("A"), 1u);
  EXPECT_EQ(gate.begin("a "), 1u);
  EXPECT_TRUE(gate.current("a", 2));
  EXPECT_FALSE(gate.current("a", 1));
  EXPECT_FALSE(gate.current("c", 1));
}

// Leaves the scope by an exception while the lock is held; the test below shows this unwinding
// poisons the lock.
void poison(Poisonable<db::Connection>& db) {
  try {
    auto held = db.lock();
    throw std::runtime_error("a store step failed abnormally");
  } catch (const std::runtime_error&) {  // NOLINT(bugprone-empty-catch): the point is the unwinding
  }
}

TEST(AppState, APoisonedLockAnswersItsSentenceForGoodAndLeavesTheOtherUsable) {
  commands::AppState state(store_test::open_migrated());
  ASSERT_TRUE(commands::lock_db(state).has_value());  // released at the end of the statement
  poison(state.db);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto db = commands::lock_db(state);
    ASSERT_FALSE(db.has_value());
    // The same answer on each attempt: the poisoning does not wear off.
    EXPECT_EQ(db.error(), commands::CommandError::message("The local database is busy."));
  }
  // The gate has its own lock, untouched by the database's poisoning.
  EXPECT_TRUE(commands::lock_gate(state).has_value());

  try {
    auto gate = commands::lock_gate(state);
    throw std::runtime_error("gate holder failed");
  } catch (const std::runtime_error&) {  // NOLINT(bugprone-empty-catch)
  }
  auto gate = commands::lock_gate(state);
  ASSERT_FALSE(gate.has_value());
  EXPECT_EQ(gate.error(), commands::CommandError::message("The sync lock is busy."));
}

}  // namespace
}  // namespace desktop_lib
