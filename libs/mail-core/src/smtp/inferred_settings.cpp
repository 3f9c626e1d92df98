// The SMTP server an account is assumed to use, derived from its IMAP server.

#include <string>
#include <string_view>

#include "quenrift/mail/smtp.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::smtp {
namespace {

// Microsoft's two IMAP hosts share one submission host; both names are 21 characters long.
constexpr std::string_view microsoft_imap_hosts[] = {"outlook.office365.com", "imap-mail.outlook.com"};
constexpr std::string_view microsoft_smtp_host = "smtp.office365.com";
constexpr std::size_t microsoft_imap_host_length = 21;

std::string inferred_host(std::string_view imap_host) {
  std::string host = utf8::ascii_lower(utf8::trim(imap_host));
  if (host.size() == microsoft_imap_host_length) {
    for (std::string_view known : microsoft_imap_hosts)
      if (host == known) return std::string(microsoft_smtp_host);
  }
  if (host.size() > 5 && host.starts_with("imap.")) return "smtp." + host.substr(5);
  return host;
}

}  // namespace

ImapSettings inferred_smtp_settings(const ImapSettings& imap) {
  ImapSettings smtp;
  smtp.host = inferred_host(imap.host);
  smtp.username = imap.username;
  switch (imap.security) {
    case ImapSecurity::Ssl:
    case ImapSecurity::Tls:
      smtp.port = 465;
      smtp.security = ImapSecurity::Ssl;
      break;
    case ImapSecurity::StartTls:
      smtp.port = 587;
      smtp.security = ImapSecurity::StartTls;
      break;
    case ImapSecurity::Plain:
      smtp.port = 25;
      smtp.security = ImapSecurity::Plain;
      break;
  }
  return smtp;
}

}  // namespace quenrift_mail_core::smtp
