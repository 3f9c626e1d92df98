// Recipient fields as the composer sends them: addresses separated by commas or semicolons.

#include <string>
#include <string_view>
#include <vector>

#include "quenrift/mail/smtp.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::smtp {
namespace {

std::vector<std::string_view> split_field(std::string_view field) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The loop runs to size() inclusive so that the text after the last separator is flushed as a
  // piece.
  for (std::size_t i = 0; i <= field.size(); ++i) {
    if (i == field.size() || field[i] == ',' || field[i] == ';') {
      std::string_view piece = utf8::trim(field.substr(start, i - start));
      if (!piece.empty()) pieces.push_back(piece);
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace

// Each piece is normalised in order, and the first failure is returned as is. An empty or
// over-long result is InvalidEmail.
MailResult<std::vector<std::string>> parse_recipients(std::string_view field) {
  std::vector<std::string> addresses;
  for (std::string_view piece : split_field(field)) {
    auto address = account::normalize_email(piece);
    if (!address) return fail(address.error());
    addresses.push_back(std::move(*address));
  }
  if (addresses.empty() || addresses.size() > max_recipients) return fail(MailError::InvalidEmail);
  return addresses;
}

// A blank optional field means no recipients rather than an error.
MailResult<std::vector<std::string>> parse_optional_recipients(std::string_view field) {
  if (utf8::trim(field).empty()) return std::vector<std::string>{};
  return parse_recipients(field);
}

// Normalises an already-split list. It applies no count limit and no splitting, and empty input
// yields an empty list.
MailResult<std::vector<std::string>> normalize_list(const std::vector<std::string>& addresses) {
  std::vector<std::string> normalized;
  normalized.reserve(addresses.size());
  for (const std::string& address : addresses) {
    auto one = account::normalize_email(address);
    if (!one) return fail(one.error());
    normalized.push_back(std::move(*one));
  }
  return normalized;
}

}  // namespace quenrift_mail_core::smtp
