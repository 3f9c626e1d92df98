#pragma once

#include "imap/session.hpp"
#include "quenrift/mail/imap.hpp"

namespace quenrift_mail_core::imap {

// Our copy of one FETCH answer: decoded envelope, date, flags, preview and whether it holds a file. An item
// that cannot be understood leaves its fields empty or false.
OwnedFetch owned_fetch(const FetchAnswer& answer);

}  // namespace quenrift_mail_core::imap
