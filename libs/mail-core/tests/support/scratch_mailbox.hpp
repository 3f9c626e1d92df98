#pragma once
// A scratch mailbox of the shared Dovecot peer, reached over implicit TLS as its own user, with time-outs
// short enough for a test and long enough for a five-thousand-message folder.

#include <chrono>
#include <string>

#include "peers.hpp"
#include "quenrift/mail/account.hpp"
#include "quenrift/mail/timeouts.hpp"

namespace quenrift_test {

inline const quenrift_mail_core::net::NetTimeouts kScratchTimeouts{std::chrono::seconds(5), std::chrono::seconds(30)};

inline quenrift_mail_core::ImapSettings scratch_settings(const std::string& user) {
  return {"127.0.0.1", user, DovecotPeer::shared().imaps_port(), quenrift_mail_core::ImapSecurity::Ssl};
}
inline quenrift_mail_core::MailLogin scratch_login() { return quenrift_mail_core::MailLogin::password(kScratchPassword); }

}  // namespace quenrift_test
