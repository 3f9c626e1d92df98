#pragma once
// The strict mailbox check for everything that goes into an SMTP envelope or an address header.

#include <string_view>

namespace quenrift_mail_core::smtp {

// Whether the text is an RFC 5321 mailbox: a dot-atom or quoted local part and a domain of
// letter-digit-hyphen labels or an IPv4 literal, ASCII only.
bool is_mailbox(std::string_view address);

}  // namespace quenrift_mail_core::smtp
