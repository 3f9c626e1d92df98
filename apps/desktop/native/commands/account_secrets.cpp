/*
 * Deletes an account's two keyring secrets, its main secret and the ":smtp" one, always trying
 * both, and reports true only when both deletions succeeded.
 */
#include "commands/account_secrets.hpp"

namespace desktop_lib::commands {

bool remove_account_secrets(secrets::SecretStore& secrets, const std::string& id) {
  const bool main_removed = secrets.delete_password(id).has_value();
  const bool smtp_removed = secrets.delete_password(id + ":smtp").has_value();
  return main_removed && smtp_removed;
}

}  // namespace desktop_lib::commands
