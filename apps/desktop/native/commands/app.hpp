#pragma once
// What a command body reaches besides its arguments: the host shell, the runtime its tasks and network jobs
// run on, the shared state, and what a mail login needs. Start-up builds one and keeps it for the whole run.

#include <functional>
#include <memory>
#include <optional>

#include <quenrift/mail/timeouts.hpp>

#include "commands/app_state.hpp"
#include "commands/composer_states.hpp"
#include "oauth/clients.hpp"
#include "oauth/https_client.hpp"
#include "oauth/sign_in.hpp"
#include "runtime/runtime.hpp"
#include "secrets/card_store.hpp"
#include "secrets/secret_store.hpp"
#include "shell/shell.hpp"

namespace desktop_lib::commands {

struct App {
  shell::Shell& shell;
  runtime::Runtime& runtime;
  AppState& state;
  secrets::SecretStore& secrets;
  std::function<oauth::OAuthClients()> oauth_clients = oauth::load_clients;
  std::optional<oauth::HttpsTarget> token_endpoint;  // tests only: where token requests really go
  quenrift_mail_core::net::NetTimeouts imap_timeouts;
  secrets::CardStore* cards = nullptr;  // shared account cards; none: the system's card store
  std::optional<oauth::ServerSettings> sign_in_imap_server = std::nullopt;  // tests only: the mailbox sign-in checks
  // Tests only: runs when a new account's secrets are stored and its row is about to be written.
  std::function<void()> before_account_row;
  // What each open composer holds, given back to its page when the page is loaded again.
  std::shared_ptr<ComposerStates> composers = std::make_shared<ComposerStates>();
};

}  // namespace desktop_lib::commands
