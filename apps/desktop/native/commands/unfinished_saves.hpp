#pragma once
// The secrets of a new account are written before its row, so that no account ever exists whose password
// could not be kept; a crash between the two writes leaves secrets that belong to no account. Each such
// save is therefore recorded before its secrets are written: an empty file named by the account id in the
// folder "unfinished-saves" of this store's data directory. The record goes once the row is written, or
// once the save took its secrets away again.
//
// At start-up, the secrets of every recorded save whose account is not in the database are removed. Only
// those: the keyring may also hold the secrets of another copy of the program (a second data directory,
// another build, a fresh profile) and secrets written before saves were recorded, and none of them is
// this store's to remove.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/app.hpp"
#include "commands/command_error.hpp"

namespace desktop_lib::commands {

inline constexpr char kUnfinishedSavesFolder[] = "unfinished-saves";

// One save's record, written (and on the disk) by `start`. Nothing removes it but `finish`: a save that
// ends any other way leaves it for the next start, which is always safe.
class UnfinishedSave {
public:
  static std::expected<UnfinishedSave, CommandError> start(App& app, const std::string& account_id);
  // The row is written, or the secrets were taken away again.
  void finish();

private:
  explicit UnfinishedSave(std::filesystem::path record) : record_(std::move(record)) {}
  std::filesystem::path record_;
};

// The account ids of the saves recorded in a data directory (read at start-up, before any command runs,
// so that every one of them belongs to a run that ended).
std::vector<std::string> unfinished_saves(const std::filesystem::path& data_dir);

// Removes the secrets of each save in `account_ids` whose account is not in the database, then its record;
// a save whose account is there loses only its record. A record stays when its secrets could not be
// removed (the keyring locked, not answering), for the next start. The number of saves whose secrets
// were removed.
std::size_t remove_unfinished_saves(App& app, const std::filesystem::path& data_dir,
                                    const std::vector<std::string>& account_ids);

}  // namespace desktop_lib::commands
