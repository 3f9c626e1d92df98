/*
 * Turns a CommandError into the page's string and builds errors from text and from login failures.
 * Coded variants take their string from kCodes by enum value. Mail, Message and Keyring are
 * resolved from their payload before that lookup, which is why their kCodes slots are empty.
 */
#include "commands/command_error.hpp"

#include <array>
#include <ostream>
#include <string_view>

#include "secrets/keyring_codes.hpp"

namespace desktop_lib::commands {
namespace {

// Page strings of the coded variants, by variant number; Mail and Message have none of their own.
constexpr std::array<std::string_view, 17> kCodes{
    "",          "password_required", "password_not_saved",   "invalid_color", "invalid_icon", "not_found",
    "invalid_folder", "oauth_not_configured", "oauth_denied", "oauth_timeout", "oauth_failed", "oauth_busy",
    "oauth_mail_scope", "oauth_mailbox", "cancelled", "", "",
};

constexpr std::string_view kSyncPrefix = "sync: ";

}  // namespace

// A text that the secret store reports as a keyring code becomes Keyring, so it reaches the page
// bare instead of behind the sync prefix.
CommandError CommandError::message(std::string text) {
  CommandError error(secrets::is_keyring_code(text) ? Keyring : Message);
  error.text_ = std::move(text);
  return error;
}

std::string command_error_code(const CommandError& error) {
  switch (error.kind()) {
    case CommandError::Message:
      return std::string(kSyncPrefix) + error.text();
    case CommandError::Keyring:
      return error.text();
    case CommandError::Mail: {
      const quenrift_mail_core::MailError& mail = *error.mail();
      // A mail error with no code of its own is sent as readable text behind the same prefix as a
      // Message.
      if (mail.is_other()) return std::string(kSyncPrefix) + mail.text();
      return mail.code();
    }
    default:
      // Reached only by the coded variants, whose enum values 1 to 14 index kCodes directly.
      return std::string(kCodes[error.kind()]);
  }
}

std::ostream& operator<<(std::ostream& out, const CommandError& error) { return out << command_error_code(error); }

CommandError from_login_error(const LoginError& error) {
  switch (error.kind) {
    case LoginError::PasswordRequired:
      return CommandError::PasswordRequired;
    case LoginError::OAuthNotConfigured:
      return CommandError::OAuthNotConfigured;
    case LoginError::OAuthDenied:
      return CommandError::OAuthDenied;
    case LoginError::OAuthTimeout:
      return CommandError::OAuthTimeout;
    case LoginError::OAuthBusy:
      return CommandError::OAuthBusy;
    case LoginError::Cancelled:
      return CommandError::Cancelled;
    case LoginError::OAuthFailed:
      return CommandError::OAuthFailed;
    case LoginError::Message:
      break;
  }
  // LoginError::Message, like any kind without a case, goes through message(), so a keyring code
  // in its text still becomes Keyring.
  return CommandError::message(error.text);
}

}  // namespace desktop_lib::commands
