#pragma once
// IMAP as the rest of the program sees it. One fresh connection per operation, always logged out; the mail
// core never retries.

#include <string>
#include <string_view>

#include "quenrift/mail/account.hpp"

namespace quenrift_mail_core::imap {

// True when a server text names an authentication problem (ASCII-case-blind keywords).
bool authentication_failure(std::string_view text);

// The text fit to show: the secret masked as "••••", line breaks turned into spaces, at most 240 characters.
std::string sanitize(std::string_view text, std::string_view secret);

}  // namespace quenrift_mail_core::imap
