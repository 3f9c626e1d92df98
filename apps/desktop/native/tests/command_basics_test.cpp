// The small pieces every command relies on: error strings, folder keys, IMAP settings of stored accounts,
// and stored rows turned into the page's message records.

#include <gtest/gtest.h>

#include <limits>

#include "commands/command_error.hpp"
#include "commands/folders.hpp"
#include "commands/message_view.hpp"
#include "commands/refresh_inbox.hpp"

namespace desktop_lib::commands {
namespace {

using quenrift_mail_core::MailError;

// Library errors map to their snake-case kind, and free-text errors from either side get the
// "sync: " prefix. The command's own kinds map to fixed codes, and both Cancelled kinds give the
// same code.
TEST(CommandErrorCode, EveryShapeThePageCanReceive) {
  struct Row {
    CommandError error;
    std::string code;
  };
  const std::vector<Row> rows{
      {MailError(MailError::Authentication), "authentication"},
      {MailError(MailError::Cancelled), "cancelled"},
      {MailError(MailError::SignatureTooLarge), "signature_too_large"},
      {CommandError(MailError::other("The server did not report UIDVALIDITY.")), "sync: The server did not report UIDVALIDITY."},
      {CommandError::PasswordRequired, "password_required"},
      {CommandError::PasswordNotSaved, "password_not_saved"},
      {CommandError::InvalidColor, "invalid_color"},
      {CommandError::InvalidIcon, "invalid_icon"},
      {CommandError::NotFound, "not_found"},
      {CommandError::InvalidFolder, "invalid_folder"},
      {CommandError::OAuthNotConfigured, "oauth_not_configured"},
      {CommandError::OAuthDenied, "oauth_denied"},
      {CommandError::OAuthTimeout, "oauth_timeout"},
      {CommandError::OAuthFailed, "oauth_failed"},
      {CommandError::OAuthBusy, "oauth_busy"},
      {CommandError::OAuthMailScope, "oauth_mail_scope"},
      {CommandError::OAuthMailbox, "oauth_mailbox"},
      {CommandError::Cancelled, "cancelled"},
      {CommandError::message("UNIQUE constraint failed: accounts.id"), "sync: UNIQUE constraint failed: accounts.id"},
  };
  for (const Row& row : rows) EXPECT_EQ(command_error_code(row.error), row.code);
}

// Named login errors become the command error of the same name, and a message error keeps its
// text.
TEST(CommandErrorCode, LoginErrorsKeepTheirNames) {
  EXPECT_EQ(from_login_error({LoginError::PasswordRequired, {}}), CommandError::PasswordRequired);
  EXPECT_EQ(from_login_error({LoginError::OAuthFailed, {}}), CommandError::OAuthFailed);
  EXPECT_EQ(from_login_error({LoginError::Cancelled, {}}), CommandError::Cancelled);
  EXPECT_EQ(from_login_error({LoginError::Message, "The keyring is locked."}),
            CommandError::message("The keyring is locked."));
}

// Only the exact lower-case keys pass. There is no trimming or case folding, and empty or other
// names give InvalidFolder.
TEST(NormalizeFolder, OnlyTheEightKeysExactly) {
  for (const char* key : {"inbox", "unread", "starred", "sent", "drafts", "archive", "junk", "trash"})
    EXPECT_EQ(normalize_folder(key), key);
  for (const char* other : {"Inbox", " inbox", "inbox ", "INBOX", "", "spam", "all"})
    EXPECT_EQ(normalize_folder(other), std::unexpected(CommandError::InvalidFolder)) << other;
}

// The username is kept with its spaces, and the security name is read without regard to case.
TEST(ImapSettingsOfAccount, StoredValuesCheckedLikeASavedAccount) {
  db::AccountRecord account;
  account.imap_host = "imap.example.org";
  account.imap_port = 993;
  account.username = " user ";
  account.imap_security = "STARTTLS";
  auto settings = imap_settings(account);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->username, " user ");
  EXPECT_EQ(settings->security, quenrift_mail_core::ImapSecurity::StartTls);

  // "none" is refused as a security, and with a valid security an empty host gives InvalidHost.
  account.imap_security = "none";
  EXPECT_EQ(imap_settings(account), std::unexpected(CommandError(MailError::InvalidSecurity)));
  account.imap_security = "ssl";
  account.imap_host = "";
  EXPECT_EQ(imap_settings(account), std::unexpected(CommandError(MailError::InvalidHost)));
}

// Builds a stored row with only the fields the view needs; its uid_validity of 7 fits in 32 bits.
db::MessageRecord row(std::int64_t uid) {
  db::MessageRecord record;
  record.account_id = "a1";
  record.mailbox = "INBOX";
  record.uid = uid;
  record.uid_validity = 7;
  record.subject = "plain";
  record.sender_email = "x@example.test";
  record.received_at = "2025-01-02T03:04:05+00:00";
  record.preview = "Hello";
  return record;
}

// Encoded words in the subject and sender are decoded, and previews that are only MIME boilerplate
// become empty. An empty sender name becomes null. Rows whose uid or uid_validity does not fit an
// unsigned 32-bit number are dropped: 2^32 and -1 go while 2^32 - 1 stays, leaving three views.
TEST(MessageViewOfRows, DecodesCleansAndDropsRowsBeyond32Bits) {
  db::MessageRecord encoded = row(1);
  encoded.subject = "=?UTF-8?Q?R=C3=A9sum=C3=A9?=";
  encoded.sender_name = "=?UTF-8?B?w4lsaWU=?=";
  encoded.preview = "This is a multi-part message in MIME format.";
  encoded.unread = true;
  db::MessageRecord nameless = row(2);
  nameless.sender_name = "";
  nameless.preview = "Content-Type: text/plain; charset=utf-8";
  db::MessageRecord wide = row(std::int64_t{1} << 32);
  db::MessageRecord wide_validity = row(3);
  wide_validity.uid_validity = -1;
  db::MessageRecord top = row(std::numeric_limits<std::uint32_t>::max());
  top.preview = "<b>Hi</b>   there";

  const auto views = message_view({encoded, nameless, wide, wide_validity, top});
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].subject, "Résumé");
  EXPECT_EQ(views[0].sender_name, "Élie");
  EXPECT_EQ(views[0].preview, "");
  EXPECT_EQ(views[1].sender_name, std::nullopt);
  EXPECT_EQ(views[1].preview, "");
  EXPECT_EQ(views[2].uid, std::numeric_limits<std::uint32_t>::max());

  // The JSON uses camelCase keys in this fixed order and ends with hasAttachments, false by
  // default.
  EXPECT_EQ(quenrift_mail_core::json::dump(to_json(views[0])),
            R"({"accountId":"a1","mailbox":"INBOX","uid":1,"uidValidity":7,"subject":"Résumé","senderName":"Élie",)"
            R"("senderEmail":"x@example.test","receivedAt":"2025-01-02T03:04:05+00:00","unread":true,"flagged":false,)"
            R"("preview":"","hasAttachments":false})");
  // A missing sender name is written as an explicit null rather than left out.
  EXPECT_EQ(quenrift_mail_core::json::dump(to_json(views[1]))
                .find(R"("senderName":null)") != std::string::npos,
            true);
}

// The count covers all five arrivals, while messages lists only the first three in order; a single
// arrival gives a count of 1 with one entry.
TEST(MailArrivedPayload, CountsAllAndNamesTheFirstThree) {
  std::vector<db::InboxArrival> arrivals;
  for (int i = 1; i <= 5; ++i)
    arrivals.push_back({"Sender " + std::to_string(i), "s" + std::to_string(i) + "@example.test", "S" + std::to_string(i)});
  EXPECT_EQ(quenrift_mail_core::json::dump(to_json(mail_arrived(arrivals))),
            R"({"count":5,"messages":[{"sender":"Sender 1","email":"s1@example.test","subject":"S1"},)"
            R"({"sender":"Sender 2","email":"s2@example.test","subject":"S2"},)"
            R"({"sender":"Sender 3","email":"s3@example.test","subject":"S3"}]})");
  EXPECT_EQ(quenrift_mail_core::json::dump(to_json(mail_arrived({arrivals[0]}))),
            R"({"count":1,"messages":[{"sender":"Sender 1","email":"s1@example.test","subject":"S1"}]})");
}

}  // namespace
}  // namespace desktop_lib::commands
