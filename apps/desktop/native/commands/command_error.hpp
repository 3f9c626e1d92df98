#pragma once

#include <expected>
// The error of every command, and the one conversion that turns it into the string the page receives:
// a bare code, "sync: " followed by a readable text, or (never made here) a text of the shell itself.

#include <cstdint>
#include <optional>
#include <string>

#include <quenrift/mail/account.hpp>

#include "oauth/account_login.hpp"

namespace desktop_lib::commands {

class CommandError {
public:
  enum Kind : std::uint8_t {
    Mail,
    PasswordRequired,
    PasswordNotSaved,
    InvalidColor,
    InvalidIcon,
    NotFound,
    InvalidFolder,
    OAuthNotConfigured,
    OAuthDenied,
    OAuthTimeout,
    OAuthFailed,
    OAuthBusy,
    OAuthMailScope,
    OAuthMailbox,
    Cancelled,
    Message,
    Keyring,  // the keyring could not be used; the page receives its code ("keyring_locked", ...)
  };

  // A coded variant; `Mail` and `Message` carry a payload and are made by the two functions below.
  CommandError(Kind kind) : kind_(kind) {}  // NOLINT: a code converts implicitly
  CommandError(quenrift_mail_core::MailError error)  // NOLINT: mail errors convert implicitly
      : kind_(Mail), mail_(std::move(error)) {}
  // A `Message`, or a `Keyring` error when `text` is one of the secret store's keyring codes: a keyring
  // failure reaches the page as its code wherever the store's text was passed on.
  static CommandError message(std::string text);

  Kind kind() const { return kind_; }
  // The mail error of a `Mail` variant.
  const std::optional<quenrift_mail_core::MailError>& mail() const { return mail_; }
  // The sentence of a `Message` variant; the code of a `Keyring` one.
  const std::string& text() const { return text_; }

  friend bool operator==(const CommandError&, const CommandError&) = default;

private:
  Kind kind_;
  std::optional<quenrift_mail_core::MailError> mail_;
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const CommandError& error);

// The page string of `error`: the only place a CommandError becomes text.
std::string command_error_code(const CommandError& error);

// A login failure under the command error of the same name.
CommandError from_login_error(const LoginError& error);

// A failure of the store, told in the database's own words.
inline std::unexpected<CommandError> store_error(std::string text) {
  return std::unexpected(CommandError::message(std::move(text)));
}

}  // namespace desktop_lib::commands
