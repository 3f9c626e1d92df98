/*
 * Turns a poisoned lock of the shared database or sync gate into a command error carrying that
 * lock's busy message.
 */
#include "commands/app_state.hpp"

namespace desktop_lib::commands {

std::expected<Poisonable<db::Connection>::Locked, CommandError> lock_db(AppState& state) {
  auto locked = state.db.lock();
  // No connection is handed out; the caller only sees the busy text.
  if (!locked) return std::unexpected(CommandError::message(kDatabaseBusy));
  return std::move(*locked);
}

std::expected<Poisonable<sync_gate::SyncGate>::Locked, CommandError> lock_gate(AppState& state) {
  auto locked = state.gate.lock();
  if (!locked) return std::unexpected(CommandError::message(kSyncLockBusy));
  return std::move(*locked);
}

}  // namespace desktop_lib::commands
