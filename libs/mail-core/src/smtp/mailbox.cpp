// The strict mailbox check for outgoing mail. The account-level address check only rules out white space,
// so "<a@b.c>" or 'a"b@c.d' would pass it; anything that goes into "MAIL FROM:<…>", "RCPT TO:<…>" or an
// address header must be an RFC 5321 mailbox. ASCII only: an internationalised domain would need its
// A-label form, which the composer does not produce.

#include <string_view>

#include "smtp/mailbox.hpp"

namespace quenrift_mail_core::smtp {
namespace {

constexpr std::size_t max_local_part = 64;
constexpr std::size_t max_domain = 255;
constexpr std::size_t max_label = 63;

bool is_alpha_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_atext(char c) {
  return is_alpha_digit(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = 0;
  for (char c : text) {
    if (c == '.' ? previous == '.' : !is_atext(c)) return false;
    previous = c;
  }
  return true;
}

// '"' qtext-or-quoted-pair '"', printable ASCII only.
bool is_quoted_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c < 0x20 || c > 0x7E || c == '"') return false;
    if (c == '\\') {
      if (++i == text.size() || text[i] < 0x20 || text[i] > 0x7E) return false;
    }
  }
  return true;
}

bool is_label(std::string_view label) {
  if (label.empty() || label.size() > max_label || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!is_alpha_digit(c) && c != '-') return false;
  return true;
}

bool is_domain_name(std::string_view domain) {
  for (;;) {
    std::size_t dot = domain.find('.');
    if (!is_label(domain.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

// "[" four decimal numbers 0–255 "]".
bool is_ipv4_literal(std::string_view domain) {
  if (domain.size() < 2 || domain.front() != '[' || domain.back() != ']') return false;
  domain = domain.substr(1, domain.size() - 2);
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (domain.empty() || domain.front() != '.') return false;
      domain.remove_prefix(1);
    }
    std::size_t digits = 0;
    int value = 0;
    while (digits < domain.size() && domain[digits] >= '0' && domain[digits] <= '9' && digits < 3)
      value = value * 10 + (domain[digits++] - '0');
    if (digits == 0 || value > 255) return false;
    domain.remove_prefix(digits);
  }
  return domain.empty();
}

}  // namespace

bool is_mailbox(std::string_view address) {
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  if (local.size() > max_local_part || domain.empty() || domain.size() > max_domain) return false;
  if (!is_dot_atom(local) && !is_quoted_string(local)) return false;
  return is_domain_name(domain) || is_ipv4_literal(domain);
}

}  // namespace quenrift_mail_core::smtp
