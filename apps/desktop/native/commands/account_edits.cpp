/*
 * Carries out the settings window's account edits and a few shell queries. The three edits that
 * return an account (signature, appearance, iCloud sync) share one order: check the input, find
 * the iCloud cards before taking the database lock, update the row and reconcile the cards under
 * the lock, then release it and build the view. Building the view reads the keyring. Deletion
 * instead holds the refresh gate for its whole run and drops the database lock while the keyring
 * secrets are removed. The title-bar colour is clamped, stored in a shared value and applied to
 * each shell window, and the install kind is worked out from the process and its environment.
 */
#include "commands/account_edits.hpp"

#include <algorithm>
#include <cstdlib>

#include <quenrift/mail/icloud.hpp>
#include <quenrift/mail/render.hpp>
#include <quenrift/mail/utf8.hpp>

#include "commands/accounts.hpp"
#include "windows/titlebar.hpp"

namespace desktop_lib::commands {
namespace {

namespace utf8 = quenrift_mail_core::utf8;
using quenrift_mail_core::MailError;
using quenrift_mail_core::icloud::icloud_sync_key;
using quenrift_mail_core::icloud::icloud_timestamp;

// Upper bound in bytes for a signature. It is checked on the trimmed input and again after
// sanitizing, since sanitizing can change the length.
constexpr std::size_t kLongestSignature = 500'000;

// After an update of one row: the cards reconciled (with the cards found before the database lock was
// taken) and the row as it now stands.
std::expected<db::AccountRecord, CommandError> reconciled_row(App& app, db::Connection& db, std::string_view id,
                                                              const icloud::FoundCards& found) {
  // Runs under the caller's database lock. The row is read after the reconcile so that it shows
  // anything the cards changed, and it gives NotFound if the row is gone by then.
  icloud::reconcile(db, card_context(app), found);
  auto account = db::get_account(db, id);
  if (!account) return store_error(account.error());
  if (!*account) return std::unexpected(CommandError::NotFound);
  return std::move(**account);
}

// The account as the page sees it, read from the keyring after the database lock is let go, so that a
// slow keyring never keeps other commands from the database.
std::expected<AccountView, CommandError> view_of(App& app, std::expected<db::AccountRecord, CommandError> row) {
  // An error from the locked part passes through untouched, and the keyring is only asked on
  // success.
  if (!row) return std::unexpected(row.error());
  return account_view(*row, app.secrets);
}

std::expected<std::string, CommandError> cleaned_signature(std::string_view html) {
  const std::string_view trimmed = utf8::trim(html);
  // Input that is only whitespace clears the signature: the empty string is stored, and this is
  // not an error.
  if (trimmed.empty()) return std::string();
  if (trimmed.size() > kLongestSignature) return std::unexpected(CommandError(MailError::SignatureTooLarge));
  std::string clean = quenrift_mail_core::text::sanitize_email_html(trimmed);
  if (clean.size() > kLongestSignature) return std::unexpected(CommandError(MailError::SignatureTooLarge));
  return clean;
}

double clamp_unit(double value) {
  // Written as !(value >= 0) so that NaN also falls to 0. Values above 1 stop at 1: -0.2 gives 0,
  // 0.4 stays 0.4, and 3 gives 1.
  if (!(value >= 0.0)) return 0.0;  // NaN too
  return std::min(value, 1.0);
}

}  // namespace

std::expected<AccountView, CommandError> save_signature(App& app, const SaveSignatureRequest& request) {
  auto html = cleaned_signature(request.html);
  if (!html) return std::unexpected(html.error());
  // The id is trimmed before it is bound, so " abc " updates row abc.
  const std::string id(utf8::trim(request.account_id));
  // Cards are found before the lock and handed to the reconcile, so a slow keyring does not hold
  // the database.
  const auto found = icloud::find_cards(card_context(app));
  // The lambda holds the database lock only while it runs; view_of reads the keyring after it
  // returns and the lock is gone.
  return view_of(app, [&]() -> std::expected<db::AccountRecord, CommandError> {
    auto db = lock_db(app.state);
    if (!db) return std::unexpected(db.error());
    // icloud_updated_at is set to the new timestamp only where icloud_sync is 1; other rows keep
    // their old value.
    auto statement = (*db)->prepare(R"(UPDATE accounts
               SET signature_html = ?2,
                   icloud_updated_at = CASE WHEN icloud_sync = 1 THEN ?3 ELSE icloud_updated_at END
               WHERE id = ?1)");
    if (!statement) return store_error(statement.error());
    // All three binds are performed as the initializer list is built, and the loop then reports
    // the first that failed.
    for (auto bound : {statement->bind(1, id), statement->bind(2, *html), statement->bind(3, icloud_timestamp())}) {
      if (!bound) return store_error(bound.error());
    }
    if (auto ran = statement->run(); !ran) return store_error(ran.error());
    // No changed row means there is no account with that id, which gives NotFound rather than
    // success.
    if ((*db)->changes() != 1) return std::unexpected(CommandError::NotFound);
    return reconciled_row(app, **db, id, found);
  }());
}

std::expected<AccountView, CommandError> save_account_appearance(App& app,
                                                                 const SaveAccountAppearanceRequest& request) {
  std::optional<std::string> color;
  std::optional<std::string> icon;
  // Each supplied value is normalized first, so an invalid colour or icon fails before the
  // database is touched.
  if (request.avatar_color) {
    auto normalized = normalize_avatar_color(*request.avatar_color);
    if (!normalized) return std::unexpected(normalized.error());
    color = std::move(*normalized);
  }
  if (request.avatar_icon) {
    auto normalized = normalize_avatar_icon(*request.avatar_icon);
    if (!normalized) return std::unexpected(normalized.error());
    icon = std::move(*normalized);
  }
  // Supplying neither field is refused, since the update would then change nothing but the
  // timestamp.
  if (!color && !icon) return std::unexpected(CommandError::message(kNoAppearance));
  const std::string id(utf8::trim(request.account_id));
  const auto found = icloud::find_cards(card_context(app));
  return view_of(app, [&]() -> std::expected<db::AccountRecord, CommandError> {
    auto db = lock_db(app.state);
    if (!db) return std::unexpected(db.error());
    // COALESCE keeps the stored column when its parameter is NULL. An icon normalized to "" is a
    // value, so it replaces the stored icon.
    auto statement = (*db)->prepare(R"(UPDATE accounts
               SET avatar_color = COALESCE(?2, avatar_color),
                   avatar_icon = COALESCE(?3, avatar_icon),
                   icloud_updated_at = CASE WHEN icloud_sync = 1 THEN ?4 ELSE icloud_updated_at END
               WHERE id = ?1)");
    if (!statement) return store_error(statement.error());
    for (auto bound : {statement->bind(1, id), statement->bind(2, color), statement->bind(3, icon),
                       statement->bind(4, icloud_timestamp())}) {
      if (!bound) return store_error(bound.error());
    }
    if (auto ran = statement->run(); !ran) return store_error(ran.error());
    if ((*db)->changes() != 1) return std::unexpected(CommandError::NotFound);
    return reconciled_row(app, **db, id, found);
  }());
}

std::expected<AccountView, CommandError> set_icloud_sync(App& app, std::string_view account_id, bool enabled) {
  const std::string id(utf8::trim(account_id));
  const auto found = icloud::find_cards(card_context(app));
  return view_of(app, [&]() -> std::expected<db::AccountRecord, CommandError> {
    auto db = lock_db(app.state);
    if (!db) return std::unexpected(db.error());
    // The row is read first because its email and IMAP host are needed to clear the dismissal or
    // forget the cards.
    auto account = db::get_account(**db, id);
    if (!account) return store_error(account.error());
    if (!*account) return std::unexpected(CommandError::NotFound);
    if (enabled) {
      // Turning sync on clears any dismissal stored under icloud_sync_key(email, imap_host).
      // Turning it off calls icloud::forget instead, whose result is not checked.
      auto cleared = db::forget_dismissed(**db, icloud_sync_key((*account)->email, (*account)->imap_host));
      if (!cleared) return store_error(cleared.error());
    } else {
      icloud::forget(**db, (*account)->email, (*account)->imap_host, card_context(app));
    }
    auto changed = db::set_icloud_sync(**db, id, enabled, icloud_timestamp());
    if (!changed) return store_error(changed.error());
    // False means the row vanished between the read above and this update.
    if (!*changed) return std::unexpected(CommandError::NotFound);
    return reconciled_row(app, **db, id, found);
  }());
}

std::expected<void, CommandError> delete_account(App& app, std::string_view account_id) {
  // The gate is held to the end, so a refresh of this account already under way cannot store its results.
  auto gate = lock_gate(app.state);
  if (!gate) return std::unexpected(gate.error());
  (*gate)->begin(account_id);
  {
    // This lock is scoped and released before the keyring calls, so other commands can reach the
    // database while the keyring answers.
    auto db = lock_db(app.state);
    if (!db) return std::unexpected(db.error());
    auto account = db::get_account(**db, account_id);
    if (!account) return store_error(account.error());
    if (!*account) return std::unexpected(CommandError::NotFound);
    // The account's card state is forgotten before its secrets or its row are removed.
    icloud::forget(**db, (*account)->email, (*account)->imap_host, card_context(app));
  }
  if (auto removed = app.secrets.delete_password(account_id); !removed) {
    // kPasswordRequired maps to PasswordRequired, and any other keyring failure becomes a store
    // error; in both cases the account row is kept.
    if (removed.error() == secrets::kPasswordRequired) return std::unexpected(CommandError::PasswordRequired);
    return store_error(removed.error());
  }
  (void)app.secrets.delete_password(std::string(account_id) + ":smtp");
  // The lock is taken again. If the row was removed in the meantime, the result is NotFound.
  auto db = lock_db(app.state);
  if (!db) return std::unexpected(db.error());
  auto deleted = db::delete_account(**db, account_id);
  if (!deleted) return store_error(deleted.error());
  if (!*deleted) return std::unexpected(CommandError::NotFound);
  return {};
}

std::expected<void, CommandError> cancel_oauth(AppState& state) {
  // Only sets the cancelled flag under the OAuth control's lock; if the lock fails, the error is
  // kCancelFailed.
  auto control = state.oauth->lock();
  if (!control) return std::unexpected(CommandError::message(kCancelFailed));
  (*control)->cancelled = true;
  return {};
}

void set_titlebar_fill(shell::Shell& shell, double red, double green, double blue, double alpha) {
  const shell::Rgba fill{clamp_unit(red), clamp_unit(green), clamp_unit(blue), clamp_unit(alpha)};
  // The colour is written to the shared TITLEBAR_FILL before each window is blended. If that lock
  // cannot be had, the write is skipped, but the windows are still blended.
  if (auto stored = TITLEBAR_FILL().lock()) **stored = fill;
  for (const std::string& label : shell.windows()) blend_titlebar(shell, label);
}

std::string distribution_of(const InstallFacts& facts) {
  // Sandbox markers win over the path: under Flatpak or Snap the answer is "store", whatever the
  // executable path.
  if (facts.flatpak || facts.snap) return "store";
  // An unknown executable path falls back to "direct".
  if (!facts.executable) return "direct";
  // lexically_normal folds "." and "..", so /usr/local/../bin/x reads as /usr/bin/x and counts as
  // store.
  const std::string path = facts.executable->lexically_normal().string();
  // For example, /usr/bin/app is "store", while /usr/local/bin/app and /opt/app are "direct".
  if (path.starts_with("/usr/") && !path.starts_with("/usr/local/")) return "store";
  return "direct";
}

std::string app_distribution() {
  std::error_code error;
  InstallFacts facts;
  // /proc/self/exe links to the running binary; if it cannot be read, executable stays empty.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) facts.executable = std::move(executable);
  // The error_code is reused here. exists returns false on error, so a root that cannot be checked
  // counts as not Flatpak.
  facts.flatpak = std::filesystem::exists("/.flatpak-info", error);
  facts.snap = std::getenv("SNAP") != nullptr;
  return distribution_of(facts);
}

}  // namespace desktop_lib::commands
