// Guards that answer before any connection is made, in their order.
#include <gtest/gtest.h>

#include "quenrift/mail/imap.hpp"

namespace quenrift_mail_core::imap {
namespace {

// Port 9 on loopback: nothing listens, so any attempt to connect ends as "unavailable".
const ImapSettings kNowhere{"127.0.0.1", "user", 9, ImapSecurity::Plain};
// A host containing a space, which settings validation refuses as InvalidHost, but only after the
// per-call guards have passed.
const ImapSettings kInvalid{"bad host", "user", 9, ImapSecurity::Plain};
const MailLogin kLogin = MailLogin::password("pw");

// Every call runs while the table is built, and the rows pin the order of checks: a zero UID or a
// bad argument wins over invalid settings, and settings win over connecting. set_message_flag
// reports every refusal shown here, UID 0 included, as the flag error, and flag names are matched
// case-sensitively.
TEST(MessageOpsGuards, AnswerWithoutConnecting) {
  const MailError no_uid = MailError::other("That message has no IMAP UID.");
  const MailError no_flag = MailError::other("That message flag is not available.");
  const MailError no_move = MailError::other("That message cannot be moved.");
  struct Row {
    const char* name;
    MailResult<void> result;
    MailError expected;
  };
  const std::vector<Row> rows{
      {"flag_seen: UID 0 before the settings", flag_seen(kInvalid, kLogin, "INBOX", 1, 0), no_uid},
      {"flag: lower-case seen", set_message_flag(kNowhere, kLogin, "INBOX", 1, 5, "seen", true), no_flag},
      {"flag: Deleted is not offered", set_message_flag(kInvalid, kLogin, "INBOX", 1, 5, "Deleted", true), no_flag},
      {"flag: UID 0", set_message_flag(kNowhere, kLogin, "INBOX", 1, 0, "Seen", true), no_flag},
      {"move: blank target", move_message(kInvalid, kLogin, "INBOX", 1, 5, "   "), no_move},
      {"move: UID 0", move_message(kNowhere, kLogin, "INBOX", 1, 0, "Trash"), no_move},
      {"move: settings checked next", move_message(kInvalid, kLogin, "INBOX", 1, 5, "Trash"), MailError::InvalidHost},
      {"flag: settings checked after the guards", set_message_flag(kInvalid, kLogin, "INBOX", 1, 5, "Seen", true),
       MailError::InvalidHost},
      {"connecting when the guards pass", flag_seen(kNowhere, kLogin, "INBOX", 1, 5), MailError::Unavailable},
  };
  // Every row must fail; Unavailable on kNowhere shows that a connection was actually tried.
  for (const Row& row : rows) {
    ASSERT_FALSE(row.result.has_value()) << row.name;
    EXPECT_EQ(row.result.error(), row.expected) << row.name;
  }
}

// A move whose trimmed target names the source folder succeeds without connecting; a blank source
// with target INBOX is treated the same way.
TEST(MessageOpsGuards, MoveToTheSameFolderSucceedsWithoutConnecting) {
  EXPECT_TRUE(move_message(kNowhere, kLogin, "Archive", 1, 5, " Archive ").has_value());
  EXPECT_TRUE(move_message(kNowhere, kLogin, "  ", 1, 5, "INBOX").has_value());
  // A folder name is used as given: "Archive " is not "Archive".
  EXPECT_EQ(move_message(kNowhere, kLogin, "Archive ", 1, 5, "Archive").error(), MailError::Unavailable);
}

}  // namespace
}  // namespace quenrift_mail_core::imap
