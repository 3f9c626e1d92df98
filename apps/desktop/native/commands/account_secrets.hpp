#pragma once
// Both secrets of an account: its password or refresh token under the account id, and its separate SMTP
// password under the id followed by ":smtp".

#include <string>

#include "secrets/secret_store.hpp"

namespace desktop_lib::commands {

// Removes both; true when both are gone (or were never there). Failures are logged by the keyring layer.
bool remove_account_secrets(secrets::SecretStore& secrets, const std::string& id);

}  // namespace desktop_lib::commands
