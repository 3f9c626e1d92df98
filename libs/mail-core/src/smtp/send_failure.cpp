// A failed submission as the error the user sees: only the first line of the client's description, never
// the secret, and the three kinds the page tells apart (login refused, delivery uncertain, anything else).

#include <array>
#include <string>
#include <string_view>

#include "quenrift/mail/smtp.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::smtp {
namespace {

constexpr std::array<std::string_view, 3> authentication_words = {"authenticat", "credential", "535 "};
constexpr std::array<std::string_view, 7> uncertain_words = {"timed out", "timeout",     "connection", "dns",
                                                              "network",   "unreachable", "refused"};

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

MailError classify_send_failure(std::string_view description, std::string_view secret, bool server_reply) {
  std::string line = utf8::replace_all(utf8::trim(first_line(description)), secret, "");
  line = utf8::to_lossy(line);
  std::string lower = utf8::ascii_lower(line);
  if (contains_any(lower, authentication_words)) return MailError::Authentication;
  if (!server_reply && contains_any(lower, uncertain_words)) return MailError::DeliveryUncertain;
  std::string kept(utf8::take_chars(line, max_failure_chars));
  if (kept.empty()) return MailError::DeliveryUncertain;
  return MailError::other(std::move(kept));
}

}  // namespace quenrift_mail_core::smtp
