/*
 * Saves a new or an existing mail account. prepare checks and normalizes every field of the
 * request and builds the login without writing anything, and check_login_live tries that login
 * against the IMAP server. For a new account an unfinished-save record is started before passwords
 * are stored, and each stored password is verified by reading it back. write_account then writes
 * the row and the iCloud sharing state under one hold of the database lock. A new account whose
 * save fails after its secrets were stored has them removed again through take_back_secrets.
 */
#include "commands/save_account.hpp"

#include "commands/mail_access.hpp"

#include <chrono>

#include <quenrift/mail/date.hpp>
#include <quenrift/mail/icloud.hpp>
#include <quenrift/mail/imap.hpp>
#include <quenrift/mail/smtp.hpp>
#include <quenrift/mail/utf8.hpp>

#include "commands/account_secrets.hpp"
#include "commands/unfinished_saves.hpp"
#include "commands/accounts.hpp"
#include "runtime/random_ids.hpp"

namespace desktop_lib::commands {
namespace {

namespace json = quenrift_mail_core::json;
namespace utf8 = quenrift_mail_core::utf8;
using quenrift_mail_core::ImapSecurity;
using quenrift_mail_core::ImapSettings;
using quenrift_mail_core::MailError;
using quenrift_mail_core::MailLogin;
using quenrift_mail_core::MailResult;

template <class T>
using Outcome = std::expected<T, CommandError>;

// Everything the body works with once each field has passed.
struct PreparedAccount {
  std::string id;
  std::string email;
  std::string display_name;
  ImapSettings imap;
  ImapSettings smtp;
  std::string avatar_color;
  std::string avatar_icon;
  std::string auth_kind;
  MailLogin login;
  // Set only when the request brought a password; otherwise the stored one is used and nothing is
  // written.
  std::optional<std::string> password_to_store;
  // Set only for a non-empty SMTP password; an empty one leaves whatever is stored under the SMTP
  // item.
  std::optional<std::string> smtp_password_to_store;
  // Chooses insert over update in write_account, and is the only case in which take_back_secrets
  // removes anything.
  bool is_new = false;
  bool icloud_sync = false;
  std::string previous_sync_key;  // of the stored account; empty for a new one
};

Outcome<ImapSettings> checked(ImapSettings settings) {
  if (auto valid = settings.validate(); !valid) return std::unexpected(CommandError(valid.error()));
  return settings;
}

// Starts from settings inferred from the IMAP ones, and each field the request gives overrides
// them. A blank username falls back to the IMAP username, and port 0 keeps the inferred port. For
// example, a request with only smtp_port 587 gets the inferred host and security, the IMAP
// username and port 587.
Outcome<ImapSettings> smtp_settings_for(const SaveAccountRequest& request, const ImapSettings& imap) {
  ImapSettings smtp = quenrift_mail_core::smtp::inferred_smtp_settings(imap);
  if (!utf8::is_blank(request.smtp_host)) smtp.host = utf8::ascii_lower(utf8::trim(request.smtp_host));
  if (!utf8::is_blank(request.smtp_security)) {
    auto security = ImapSecurity::parse(request.smtp_security);
    if (!security) return std::unexpected(CommandError(MailError::InvalidSecurity));
    smtp.security = *security;
  }
  smtp.username = utf8::is_blank(request.smtp_username) ? imap.username : std::string(utf8::trim(request.smtp_username));
  if (request.smtp_port != 0) smtp.port = request.smtp_port;
  return checked(std::move(smtp));
}

// Step 8 for an account that exists: its icon, kind and the login to check.
Outcome<void> prepare_existing(App& app, const SaveAccountRequest& request, PreparedAccount& prepared) {
  auto account = stored_account(app.state, prepared.id);
  if (!account) return std::unexpected(account.error());
  // Taken from the stored email and host, so write_account can tell whether this save moves the
  // account to another key.
  prepared.previous_sync_key = quenrift_mail_core::icloud::icloud_sync_key(account->email, account->imap_host);
  // An absent icon keeps the stored one; a given icon must pass normalization.
  if (request.avatar_icon) {
    auto icon = normalize_avatar_icon(*request.avatar_icon);
    if (!icon) return std::unexpected(icon.error());
    prepared.avatar_icon = std::move(*icon);
  } else {
    prepared.avatar_icon = account->avatar_icon;
  }
  prepared.auth_kind = known_auth_kind(account->auth_kind);
  // Non-password kinds log in through mail_login from the stored account, and the request's
  // password is ignored.
  if (prepared.auth_kind != "password") {
    auto login = mail_login(app, *account);
    if (!login) return std::unexpected(login.error());
    prepared.login = std::move(*login);
    return {};
  }
  if (!request.password.empty()) {
    prepared.login = MailLogin::password(request.password);
    prepared.password_to_store = request.password;
    return {};
  }
  // With no password in the request the stored one is used for the check; a stored empty password
  // gives PasswordRequired.
  auto stored = app.secrets.get_password(prepared.id);
  if (!stored) return std::unexpected(secret_error(stored.error()));
  if (stored->empty()) return std::unexpected(CommandError::PasswordRequired);
  prepared.login = MailLogin::password(std::move(*stored));
  return {};
}

Outcome<void> prepare_new(const SaveAccountRequest& request, PreparedAccount& prepared) {
  auto icon = normalize_avatar_icon(request.avatar_icon.value_or(""));
  if (!icon) return std::unexpected(icon.error());
  prepared.avatar_icon = std::move(*icon);
  prepared.id = runtime::new_uuid();
  prepared.auth_kind = "password";
  prepared.is_new = true;
  // A new account is always a password account and cannot be saved without one.
  if (request.password.empty()) return std::unexpected(CommandError::PasswordRequired);
  prepared.login = MailLogin::password(request.password);
  prepared.password_to_store = request.password;
  return {};
}

// Steps 1 to 10: nothing is changed yet (but for a refresh token an OAuth login may rotate).
Outcome<PreparedAccount> prepare(App& app, const SaveAccountRequest& request) {
  PreparedAccount prepared;
  auto email = quenrift_mail_core::account::normalize_email(request.email);
  if (!email) return std::unexpected(CommandError(MailError::InvalidEmail));
  prepared.email = std::move(*email);
  auto security = ImapSecurity::parse(request.imap_security);
  if (!security) return std::unexpected(CommandError(MailError::InvalidSecurity));
  std::string username(utf8::trim(request.username));
  // A blank username falls back to the normalized email.
  if (username.empty()) username = prepared.email;
  auto imap = checked(ImapSettings{utf8::ascii_lower(utf8::trim(request.imap_host)), username, request.imap_port,
                                   *security});
  if (!imap) return std::unexpected(imap.error());
  prepared.imap = std::move(*imap);
  auto smtp = smtp_settings_for(request, prepared.imap);
  if (!smtp) return std::unexpected(smtp.error());
  prepared.smtp = std::move(*smtp);
  auto color = normalize_avatar_color(request.avatar_color);
  if (!color) return std::unexpected(color.error());
  prepared.avatar_color = std::move(*color);
  // A blank id means a new account, and prepare_new gives it a fresh id.
  prepared.id = std::string(utf8::trim(request.id));
  auto kind = prepared.id.empty() ? prepare_new(request, prepared) : prepare_existing(app, request, prepared);
  if (!kind) return std::unexpected(kind.error());
  prepared.display_name = display_name(request.display_name, prepared.email);
  if (!request.smtp_password.empty()) prepared.smtp_password_to_store = request.smtp_password;
  prepared.icloud_sync = request.icloud_sync;
  return prepared;
}

// Security is stored as its text form for both IMAP and SMTP.
db::NewAccount row_of(const PreparedAccount& prepared) {
  return db::NewAccount{prepared.id,
                        prepared.email,
                        prepared.display_name,
                        prepared.imap.host,
                        prepared.imap.port,
                        std::string(prepared.imap.security.text()),
                        prepared.imap.username,
                        prepared.avatar_color,
                        prepared.avatar_icon,
                        created_now(),
                        prepared.auth_kind,
                        prepared.smtp.host,
                        prepared.smtp.port,
                        std::string(prepared.smtp.security.text()),
                        prepared.smtp.username};
}

// A new account's secrets taken away again after its save failed; its record goes with them.
void take_back_secrets(App& app, const PreparedAccount& prepared, std::optional<UnfinishedSave>& unfinished) {
  if (!prepared.is_new) return;
  // The record is finished only when the removal succeeded, so a failed removal leaves it for the
  // next start to clean up.
  if (remove_account_secrets(app.secrets, prepared.id) && unfinished) unfinished->finish();
}

// Steps 14 to 19: the cards are read before the store lock is taken and the account's secrets (for its
// view) after it is let go; everything else happens under one hold of the lock. A new account's row is
// written in one statement with its sharing state; when it cannot be written, the secrets the save
// stored are removed again.
Outcome<AccountView> write_account(App& app, const PreparedAccount& prepared,
                                   std::optional<UnfinishedSave>& unfinished) {
  const auto found = icloud::find_cards(card_context(app));  // before the lock: the keyring may be slow
  // The lambda scopes the database lock: it is released when the lambda returns, before
  // account_view reads the secrets.
  auto stored = [&]() -> Outcome<db::AccountRecord> {
    auto db = lock_db(app.state);
    if (!db) {
      take_back_secrets(app, prepared, unfinished);
      return std::unexpected(db.error());
    }
    const db::NewAccount row = row_of(prepared);
    const std::string stamp = quenrift_mail_core::icloud::icloud_timestamp();
    if (prepared.is_new) {
      if (auto inserted = db::insert_account(**db, row, prepared.icloud_sync, stamp); !inserted) {
        take_back_secrets(app, prepared, unfinished);
        return store_error(inserted.error());
      }
      // Once the row exists, the stored secrets belong to a saved account and the unfinished
      // record is closed.
      if (unfinished) unfinished->finish();
    } else if (auto updated = db::update_account(**db, row); !updated) {
      return store_error(updated.error());
    }
    const std::string sync_key = quenrift_mail_core::icloud::icloud_sync_key(prepared.email, prepared.imap.host);
    // A card under the old key would otherwise come back as a second account.
    if (!prepared.previous_sync_key.empty() && prepared.previous_sync_key != sync_key) {
      icloud::forget_key(**db, prepared.previous_sync_key, card_context(app));
    }
    // With sharing on, dismissals under the new key are cleared; with it off, the account is
    // forgotten by email and host.
    if (prepared.icloud_sync) {
      auto cleared = db::forget_dismissed(**db, sync_key);
      if (!cleared) return store_error(cleared.error());
    } else {
      icloud::forget(**db, prepared.email, prepared.imap.host, card_context(app));
    }
    if (!prepared.is_new) {
      // A new account got its sharing state in the insert. For an existing one a false answer
      // means no row was updated, which gives NotFound.
      auto shared = db::set_icloud_sync(**db, prepared.id, prepared.icloud_sync, stamp);
      if (!shared) return store_error(shared.error());
      if (!*shared) return std::unexpected(CommandError::NotFound);
    }
    // Uses the cards read before the lock was taken.
    icloud::reconcile(**db, card_context(app), found);
    auto account = db::get_account(**db, prepared.id);
    if (!account) return store_error(account.error());
    if (!*account) return std::unexpected(CommandError::NotFound);
    return std::move(**account);
  }();
  if (!stored) return std::unexpected(stored.error());
  return account_view(*stored, app.secrets);
}

}  // namespace

std::expected<SaveAccountRequest, std::string> read_save_account_request(const json::Record& record) {
  SaveAccountRequest request;
  auto text_or_empty = [&record](std::string_view key, std::string& into) -> std::expected<void, std::string> {
    auto value = record.optional_text(key);
    if (!value) return std::unexpected(value.error());
    into = value->value_or("");
    return {};
  };
  auto port = [&record](std::string_view key, std::uint16_t& into) -> std::expected<void, std::string> {
    // Ports above 65535 are refused by the reader. An absent port gives 0, which for SMTP keeps
    // the inferred port.
    auto value = record.optional_integer(key, 65535);
    if (!value) return std::unexpected(value.error());
    into = static_cast<std::uint16_t>(value->value_or(0));
    return {};
  };
  auto required = [&record](std::string_view key, std::string& into) -> std::expected<void, std::string> {
    auto value = record.text(key);
    if (!value) return std::unexpected(value.error());
    into = std::move(*value);
    return {};
  };
  // Every reader runs while the list is built, before any result is checked, and the first failure
  // in list order is returned.
  for (auto read : {text_or_empty("id", request.id), required("email", request.email),
                    text_or_empty("displayName", request.display_name), required("imapHost", request.imap_host),
                    port("imapPort", request.imap_port), required("imapSecurity", request.imap_security),
                    text_or_empty("username", request.username), text_or_empty("password", request.password),
                    text_or_empty("smtpHost", request.smtp_host), port("smtpPort", request.smtp_port),
                    text_or_empty("smtpSecurity", request.smtp_security),
                    text_or_empty("smtpUsername", request.smtp_username),
                    text_or_empty("smtpPassword", request.smtp_password),
                    required("avatarColor", request.avatar_color)}) {
    if (!read) return std::unexpected(read.error());
  }
  // Stays optional, so a save of an existing account without an icon keeps its stored one.
  auto icon = record.optional_text("avatarIcon", json::Null::absent);
  if (!icon) return std::unexpected(icon.error());
  request.avatar_icon = std::move(*icon);
  auto sync = record.optional_boolean("icloudSync");
  if (!sync) return std::unexpected(sync.error());
  // An absent icloudSync means no sharing.
  request.icloud_sync = sync->value_or(false);
  return request;
}

// A given name is trimmed and cut to 200 characters. Otherwise the part of the email before '@' is
// used, so "ann@host" gives "ann", and an email without '@' gives the whole text.
std::string display_name(std::string_view name, std::string_view email) {
  const std::string_view trimmed = utf8::trim(name);
  if (!trimmed.empty()) return std::string(utf8::take_chars(trimmed, 200));
  return std::string(email.substr(0, email.find('@')));
}

// Any other kind, unknown ones included, is treated as a password account.
std::string known_auth_kind(std::string_view auth_kind) {
  if (auth_kind == "microsoft" || auth_kind == "google") return std::string(auth_kind);
  return "password";
}

// The store's password-required text maps to its own error kind; any other text is passed on as a
// message.
CommandError secret_error(const std::string& text) {
  if (text == secrets::kPasswordRequired) return CommandError::PasswordRequired;
  return CommandError::message(text);
}

// The current UTC time in RFC 3339 form at nanosecond precision.
std::string created_now() {
  return quenrift_mail_core::date::format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::expected<void, CommandError> check_login_live(App& app, const ImapSettings& settings, const MailLogin& login) {
  // Makes the same single immediate retry on Unavailable as a folder fetch.
  auto checked_login = app.runtime.run_blocking([&]() -> MailResult<void> {
    auto first = quenrift_mail_core::imap::check_login(settings, login, app.imap_timeouts);
    if (first || first.error() != MailError::Unavailable) return first;
    return quenrift_mail_core::imap::check_login(settings, login, app.imap_timeouts);
  });
  // The outer failure means the pool job did not finish; the inner one is the login check's own
  // error.
  if (!checked_login) return std::unexpected(CommandError::message(kCheckInterrupted));
  if (!*checked_login) return std::unexpected(CommandError(checked_login->error()));
  return {};
}

std::expected<void, CommandError> store_verified(secrets::SecretStore& secrets, const std::string& item,
                                                 const std::string& secret) {
  if (auto stored = secrets.set_password(item, secret); !stored) return std::unexpected(secret_error(stored.error()));
  // A secret that cannot be read back exactly as written is deleted again, so the save never
  // reports success with it.
  auto read_back = secrets.get_password(item);
  if (!read_back || *read_back != secret) {
    (void)secrets.delete_password(item);
    return std::unexpected(CommandError::PasswordNotSaved);
  }
  return {};
}

std::expected<AccountView, CommandError> save_account(App& app, const SaveAccountRequest& request) {
  auto prepared = prepare(app, request);
  if (!prepared) return std::unexpected(prepared.error());
  // The login is tried before anything is written, so a refused login changes nothing.
  if (auto live = check_login_live(app, prepared->imap, prepared->login); !live) return std::unexpected(live.error());
  // A new account's save is recorded before its secrets are written, so that only a crash of this
  // store's own save leaves secrets the next start removes.
  std::optional<UnfinishedSave> unfinished;
  if (prepared->is_new) {
    auto started = UnfinishedSave::start(app, prepared->id);
    if (!started) return std::unexpected(started.error());
    unfinished.emplace(std::move(*started));
  }
  if (prepared->password_to_store) {
    auto stored = store_verified(app.secrets, prepared->id, *prepared->password_to_store);
    if (!stored) {
      take_back_secrets(app, *prepared, unfinished);
      return std::unexpected(stored.error());
    }
  }
  if (prepared->smtp_password_to_store) {
    // The SMTP password is kept under the account id followed by ":smtp", after the IMAP password
    // has been stored.
    auto stored = store_verified(app.secrets, prepared->id + ":smtp", *prepared->smtp_password_to_store);
    if (!stored) {
      take_back_secrets(app, *prepared, unfinished);
      return std::unexpected(stored.error());
    }
  }
  // The hook, when set, runs after every secret is stored and before the row is written.
  if (app.before_account_row) app.before_account_row();
  return write_account(app, *prepared, unfinished);
}

}  // namespace desktop_lib::commands
