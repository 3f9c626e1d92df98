#pragma once
// The steps of building an outgoing message with the MIME library, for the builder and its tests.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quenrift/mail/account.hpp"

typedef struct _GMimeMessage GMimeMessage;      // NOLINT: the MIME library's own forward declarations
typedef struct _GMimeMultipart GMimeMultipart;  // NOLINT

namespace quenrift_mail_core::smtp {

enum class RecipientKind : std::uint8_t { To, Cc, Bcc };

// Each address must be a mailbox (else InvalidEmail); all go, without names, into the one header of the
// kind. No addresses, no header.
MailResult<void> add_mailboxes(GMimeMessage* message, const std::vector<std::string>& addresses, RecipientKind kind);

struct MultipartRelease {
  void operator()(GMimeMultipart* part) const;
};
using MultipartPtr = std::unique_ptr<GMimeMultipart, MultipartRelease>;

// multipart/alternative: the text body as text/plain, then the sanitised HTML as text/html, both UTF-8.
MultipartPtr alternative_part(std::string_view text, std::string_view sanitised_html);

}  // namespace quenrift_mail_core::smtp
