#pragma once
// The record every command shares: the controls of the browser sign-in and of body preloading, the one
// database connection and the per-account sync gate. Lock order: the gate before the database; a holder of
// the database lock never waits for the gate. No lock is held across network work.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "commands/command_error.hpp"
#include "commands/kept_messages.hpp"
#include "db/sqlite.hpp"
#include "runtime/poisonable_mutex.hpp"
#include "sync_gate/sync_gate.hpp"

namespace desktop_lib::commands {

struct SignInControl {
  std::uint64_t generation = 0;  // raised by each new browser sign-in
  bool cancelled = false;
};

struct PreloadControl {
  std::string key;
  std::uint64_t generation = 0;  // raised when a request with a new key starts
  bool active = false;
};

struct AppState {
  explicit AppState(db::Connection connection) : db(std::move(connection)) {}

  // Shared so that a task keeps its own handle after the command that started it has returned.
  std::shared_ptr<Poisonable<SignInControl>> oauth = std::make_shared<Poisonable<SignInControl>>();
  std::shared_ptr<Poisonable<PreloadControl>> preload = std::make_shared<Poisonable<PreloadControl>>();
  Poisonable<db::Connection> db;
  Poisonable<sync_gate::SyncGate> gate;
  // Messages read last whose files may be previewed or opened next (no lock order: never held with others).
  std::shared_ptr<KeptMessages> kept_messages = std::make_shared<KeptMessages>();
};

inline constexpr char kDatabaseBusy[] = "The local database is busy.";
inline constexpr char kSyncLockBusy[] = "The sync lock is busy.";

// The locked connection, held until the result goes, or the message error of a poisoned lock.
std::expected<Poisonable<db::Connection>::Locked, CommandError> lock_db(AppState& state);
std::expected<Poisonable<sync_gate::SyncGate>::Locked, CommandError> lock_gate(AppState& state);

}  // namespace desktop_lib::commands
