/*
 * Connects a Google or Microsoft account. A browser sign-in yields tokens and a profile, then the
 * IMAP login is checked with the access token. Only after that is the refresh token stored and the
 * account row inserted or updated. A new account's save is recorded as unfinished before the token
 * is written and finished once the row is in, so a failure in between can be taken back. An
 * existing account keeps its stored icon and name unless the request or the profile supplies new
 * ones.
 */
#include "commands/connect_provider.hpp"

#include <quenrift/mail/account.hpp>
#include <quenrift/mail/icloud.hpp>
#include <quenrift/mail/utf8.hpp>

#include "commands/unfinished_saves.hpp"
#include "commands/accounts.hpp"
#include "commands/save_account.hpp"
#include "runtime/random_ids.hpp"

namespace desktop_lib::commands {
namespace {

namespace json = quenrift_mail_core::json;
namespace utf8 = quenrift_mail_core::utf8;
using oauth::OAuthError;
using quenrift_mail_core::ImapSecurity;
using quenrift_mail_core::ImapSettings;
using quenrift_mail_core::MailError;
using quenrift_mail_core::MailLogin;

template <class T>
using Outcome = std::expected<T, CommandError>;

// OAuthError::Failed, and any value without a case, becomes OAuthFailed.
CommandError from_oauth(OAuthError error) {
  switch (error) {
    case OAuthError::NotConfigured: return CommandError::OAuthNotConfigured;
    case OAuthError::Denied: return CommandError::OAuthDenied;
    case OAuthError::Timeout: return CommandError::OAuthTimeout;
    case OAuthError::Busy: return CommandError::OAuthBusy;
    case OAuthError::Cancelled: return CommandError::Cancelled;
    case OAuthError::Failed: break;
  }
  return CommandError::OAuthFailed;
}

// Client id and secret of the provider, trimmed; the secret is Google's only.
std::pair<std::string, std::string> client_of(App& app, std::string_view provider) {
  // Any provider other than "google" gets the Microsoft client id and an empty secret.
  const oauth::OAuthClients clients = app.oauth_clients();
  if (provider == "google") {
    return {std::string(utf8::trim(clients.google_client_id)), std::string(utf8::trim(clients.google_client_secret))};
  }
  return {std::string(utf8::trim(clients.microsoft_client_id)), std::string()};
}

// Each sign-in gets the next generation number and clears the cancelled flag under the shared
// OAuth lock; the number is handed to the pending wait below. If the lock cannot be taken, the
// sign-in ends with kSignInNotStarted.
Outcome<std::uint64_t> start_generation(AppState& state) {
  auto control = state.oauth->lock();
  if (!control) return std::unexpected(CommandError::message(kSignInNotStarted));
  (*control)->generation += 1;
  (*control)->cancelled = false;
  return (*control)->generation;
}

// Start and wait: the browser's answer, exchanged for tokens and a profile.
Outcome<oauth::SignedIn> browser_sign_in(App& app, const oauth::Provider& provider, const ConnectSeams& seams) {
  auto [client_id, client_secret] = client_of(app, provider.name);
  // An id that is empty after trimming stops the sign-in before a listener is opened or the
  // browser is shown.
  if (client_id.empty()) return std::unexpected(CommandError::OAuthNotConfigured);
  auto listener = oauth::LoopbackListener::open();
  if (!listener) return std::unexpected(from_oauth(listener.error()));
  oauth::Authorization authorization = oauth::authorization_for(provider, client_id);
  auto generation = start_generation(app.state);
  if (!generation) return std::unexpected(generation.error());
  auto opened = seams.open_browser ? seams.open_browser(authorization.url) : app.shell.open_url(authorization.url);
  if (!opened) return std::unexpected(CommandError::OAuthFailed);
  oauth::PendingAuth pending{authorization.url,  authorization.code_verifier, authorization.state,
                             oauth::kRedirectUri, std::string(provider.name), client_secret,
                             std::move(*listener), *generation,               app.state.oauth};
  // The wait runs through run_blocking. A failure of that call itself becomes OAuthFailed, while
  // an OAuth error from the wait is mapped by from_oauth.
  auto signed_in = app.runtime.run_blocking([&] { return oauth::wait_for_callback(pending, seams.sign_in); });
  if (!signed_in) return std::unexpected(CommandError::OAuthFailed);
  if (!*signed_in) return std::unexpected(from_oauth(signed_in->error()));
  return std::move(**signed_in);
}

Outcome<void> check_mailbox(App& app, const ImapSettings& imap, const std::string& access_token) {
  auto checked = check_login_live(app, imap, MailLogin::oauth(access_token));
  // Only an authentication failure from the mail server becomes OAuthMailbox, since the sign-in
  // itself succeeded; any other failure passes through unchanged.
  if (!checked && checked.error().kind() == CommandError::Mail && checked.error().mail() &&
      checked.error().mail()->kind() == MailError::Authentication) {
    return std::unexpected(CommandError::OAuthMailbox);
  }
  return checked;
}

}  // namespace

std::expected<ConnectProviderRequest, std::string> read_connect_provider_request(const json::Record& record) {
  ConnectProviderRequest request;
  auto id = record.optional_text("id");
  if (!id) return std::unexpected(id.error());
  // A missing id reads as empty, which connect_provider treats as a new account.
  request.id = id->value_or("");
  auto provider = record.text("provider");
  if (!provider) return std::unexpected(provider.error());
  request.provider = std::move(*provider);
  auto icon = record.optional_text("avatarIcon", json::Null::absent);
  if (!icon) return std::unexpected(icon.error());
  request.avatar_icon = std::move(*icon);
  auto color = record.text("avatarColor");
  if (!color) return std::unexpected(color.error());
  request.avatar_color = std::move(*color);
  return request;
}

std::expected<AccountView, CommandError> connect_provider(App& app, const ConnectProviderRequest& request,
                                                          const ConnectSeams& seams) {
  const oauth::Provider* provider = oauth::find_provider(request.provider);
  // An unknown provider name fails as OAuthFailed before any browser opens.
  if (provider == nullptr) return std::unexpected(CommandError::OAuthFailed);
  auto signed_in = browser_sign_in(app, *provider, seams);
  if (!signed_in) return std::unexpected(signed_in.error());

  auto email = quenrift_mail_core::account::normalize_email(signed_in->email);
  if (!email) return std::unexpected(CommandError(MailError::InvalidEmail));
  // The seam's server replaces the provider's only here, for the IMAP settings and the live check;
  // the stored row below takes the provider's own hosts.
  const oauth::ServerSettings server = seams.imap_server.value_or(provider->imap);
  const ImapSettings imap{std::string(server.host), *email, server.port, *ImapSecurity::parse(server.security)};
  if (auto valid = imap.validate(); !valid) return std::unexpected(CommandError(valid.error()));
  // An empty granted scope skips this check, so only a scope that is present and lacks Gmail
  // access is refused.
  if (provider->checks_granted_scope && !signed_in->scope.empty() && !oauth::grants_gmail(signed_in->scope)) {
    return std::unexpected(CommandError::OAuthMailScope);
  }
  if (auto checked = check_mailbox(app, imap, signed_in->access_token); !checked) {
    return std::unexpected(checked.error());
  }
  // This function writes nothing before the token is stored below, so a failure up to here leaves
  // neither a token nor a row.
  auto color = normalize_avatar_color(request.avatar_color);
  if (!color) return std::unexpected(color.error());

  // The id is trimmed, so an id of only spaces also means a new account.
  const std::string existing_id(utf8::trim(request.id));
  std::string id;
  std::string name;
  std::string icon;
  std::string previous_sync_key;
  if (existing_id.empty()) {
    if (request.avatar_icon) {
      auto normalized = normalize_avatar_icon(*request.avatar_icon);
      if (!normalized) return std::unexpected(normalized.error());
      icon = std::move(*normalized);
    }
    // A new account gets a fresh UUID and a name built from the profile name and the address.
    id = runtime::new_uuid();
    name = display_name(signed_in->name, *email);
  } else {
    auto db = lock_db(app.state);
    if (!db) return std::unexpected(db.error());
    auto account = db::get_account(**db, existing_id);
    if (!account) return store_error(account.error());
    if (!*account) return std::unexpected(CommandError::NotFound);
    icon = (*account)->avatar_icon;
    // The sync key of the stored address and host is taken before the row is replaced, so a
    // changed address can be detected after the update.
    previous_sync_key = quenrift_mail_core::icloud::icloud_sync_key((*account)->email, (*account)->imap_host);
    if (request.avatar_icon) {
      auto normalized = normalize_avatar_icon(*request.avatar_icon);
      if (!normalized) return std::unexpected(normalized.error());
      icon = std::move(*normalized);
    }
    // A blank profile name keeps the stored display name; otherwise the name built from the
    // profile replaces it.
    name = utf8::is_blank(signed_in->name) ? (*account)->display_name : display_name(signed_in->name, *email);
    id = existing_id;
  }

  // A new account's save is recorded before its token is written (see unfinished_saves.hpp).
  std::optional<UnfinishedSave> unfinished;
  if (existing_id.empty()) {
    auto started = UnfinishedSave::start(app, id);
    if (!started) return std::unexpected(started.error());
    unfinished.emplace(std::move(*started));
  }
  // Acts only for a new account: the token is deleted, and the unfinished record is finished only
  // if that deletion succeeded, so a token that could not be removed stays recorded. For an
  // existing account it does nothing.
  const auto take_back_token = [&] {
    if (unfinished && app.secrets.delete_password(id)) unfinished->finish();
  };
  if (auto stored = store_verified(app.secrets, id, signed_in->refresh_token); !stored) {
    take_back_token();
    return std::unexpected(stored.error());
  }
  const db::NewAccount row{id,
                           *email,
                           name,
                           std::string(provider->imap.host),
                           provider->imap.port,
                           std::string(provider->imap.security),
                           *email,
                           *color,
                           icon,
                           created_now(),
                           std::string(provider->name),
                           std::string(provider->smtp.host),
                           provider->smtp.port,
                           std::string(provider->smtp.security),
                           *email};
  auto db = lock_db(app.state);
  if (!db) {
    take_back_token();
    return std::unexpected(db.error());
  }
  if (existing_id.empty()) {
    if (auto inserted = db::insert_account(**db, row); !inserted) {
      take_back_token();
      return store_error(inserted.error());
    }
    // The row is in, so the save is no longer unfinished.
    unfinished->finish();
  } else if (auto updated = db::update_account(**db, row); !updated) {
    return store_error(updated.error());
  }
  // Signed in as another address: the card under the old key would otherwise come back as a second account.
  if (!previous_sync_key.empty() &&
      previous_sync_key != quenrift_mail_core::icloud::icloud_sync_key(row.email, row.imap_host)) {
    icloud::forget_key(**db, previous_sync_key, card_context(app));
  }
  // The account is read back after the write and turned into the view the page receives; a row
  // missing at this point gives NotFound.
  auto account = db::get_account(**db, id);
  if (!account) return store_error(account.error());
  if (!*account) return std::unexpected(CommandError::NotFound);
  return account_view(**account, app.secrets);
}

}  // namespace desktop_lib::commands
