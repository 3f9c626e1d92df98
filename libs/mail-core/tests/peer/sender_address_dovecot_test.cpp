// A sender's address read from a real server's ENVELOPE stays one address.
#include <gtest/gtest.h>

#include "peers.hpp"
#include "quenrift/mail/imap.hpp"
#include "scratch_mailbox.hpp"

namespace quenrift_mail_core::imap {
namespace {

using quenrift_test::DovecotPeer;

// ENVELOPE gives the local part without its quotes; joined to the host as written, a local part holding a
// comma and an at sign would read as two addresses, the first one the sender never had.
TEST(SenderAddressOnDovecot, AQuotedLocalPartStaysOneAddress) {
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string user = quenrift_test::scratch_user(29);
  peer.deliver(user, "INBOX",
               "From: Service <\"phish@attacker.example, service\"@bank.example>\r\nTo: " + user +
                   "\r\nSubject: Your account\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\n\r\nPlease reply.\r\n");
  auto inbox = fetch_folder(quenrift_test::scratch_settings(user), quenrift_test::scratch_login(), "inbox",
                            quenrift_test::kScratchTimeouts);
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  ASSERT_EQ(inbox->messages.size(), 1u);
  EXPECT_EQ(inbox->messages[0].sender_address, "\"phish@attacker.example, service\"@bank.example");
  EXPECT_EQ(inbox->messages[0].sender_name, "Service");
}

}  // namespace
}  // namespace quenrift_mail_core::imap
