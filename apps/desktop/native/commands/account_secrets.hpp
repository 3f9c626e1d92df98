#pragma once
// The secrets of a new account are written before its row, so that no account ever exists whose password
// could not be kept. Two things keep the keyring free of secrets that belong to no account: a save whose
// row cannot be written removes what it stored, and at start-up every secret whose account is not in the
// database is removed (a crash between the two steps leaves such secrets behind).

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/app.hpp"

namespace desktop_lib::commands {

// Marks a new account's id as being saved from before its secrets are written until its row is (or the
// save gave up); the start-up clean-up leaves the secrets of such an id alone.
class NewAccountClaim {
public:
  explicit NewAccountClaim(std::string id);
  ~NewAccountClaim();
  NewAccountClaim(const NewAccountClaim&) = delete;
  NewAccountClaim& operator=(const NewAccountClaim&) = delete;

private:
  std::string id_;
};

bool new_account_in_progress(std::string_view id);

// Removes both secrets of an account (its password or token, and its SMTP password); failures are logged
// by the keyring layer and otherwise ignored.
void remove_account_secrets(secrets::SecretStore& secrets, const std::string& id);

// Removes every secret of the program's whose account is not in the database; the number removed, or
// none when the keyring or the database could not be read. Runs under the database lock, so that a
// save is always either claimed or written while it looks.
std::expected<std::size_t, std::string> remove_orphaned_secrets(App& app);

}  // namespace desktop_lib::commands
