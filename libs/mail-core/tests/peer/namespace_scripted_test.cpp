// Special folders under a personal namespace, as a scripted server announces it.
#include <gtest/gtest.h>

#include "peers.hpp"
#include "quenrift/mail/imap.hpp"

namespace quenrift_mail_core::imap {
namespace {

using quenrift_test::ScriptedServer;

// Two-second and 400-millisecond limits shared by every row's fetch, so a stalled script ends the
// test rather than hanging it.
const net::NetTimeouts kShort{std::chrono::seconds(2), std::chrono::milliseconds(400)};

// The usual names under the personal prefix win over looser ones, whether the prefix is written with its
// delimiter ("INBOX.") or without it ("INBOX"), as servers of the Courier and Cyrus kind do.
TEST(NamespaceScripted, UsualNamesUnderThePersonalPrefixWithOrWithoutItsDelimiter) {
  // Looser names such as "Deleted Messages", "Sent Messages", Spam and Archives come before the
  // usual ones, so picking the first match by order would choose them.
  const std::string list =
      "C: {tag} LIST \"\" *\n"
      "S: * LIST (\\HasChildren) \".\" INBOX\n"
      "S: * LIST (\\HasNoChildren) \".\" \"INBOX.Deleted Messages\"\n"
      "S: * LIST (\\HasNoChildren) \".\" \"INBOX.Sent Messages\"\n"
      "S: * LIST (\\HasNoChildren) \".\" INBOX.Spam\n"
      "S: * LIST (\\HasNoChildren) \".\" INBOX.Archives\n"
      "S: * LIST (\\HasNoChildren) \".\" INBOX.Trash\n"
      "S: * LIST (\\HasNoChildren) \".\" INBOX.Sent\n"
      "S: * LIST (\\HasNoChildren) \".\" INBOX.Junk\n"
      "S: * LIST (\\HasNoChildren) \".\" INBOX.Archive\n"
      "S: * LIST (\\HasNoChildren) \".\" INBOX.Drafts\n"
      "S: {tag} OK listed\n";
  using Roles = std::vector<std::pair<std::string, std::string>>;
  // Role-to-mailbox pairs in role order; one list serves both rows because only the NAMESPACE
  // reply differs.
  const Roles usual{{"archive", "INBOX.Archive"}, {"drafts", "INBOX.Drafts"}, {"inbox", "INBOX"},
                    {"junk", "INBOX.Junk"},       {"sent", "INBOX.Sent"},     {"trash", "INBOX.Trash"}};
  struct Row {
    const char* name;
    std::string personal;
  };
  for (const Row& row : std::vector<Row>{{"prefix with its delimiter", R"((("INBOX." ".")))"},
                                         {"prefix without its delimiter", R"((("INBOX" ".")))"}}) {
    // The client must log in, ask NAMESPACE, LIST, select INBOX.Trash, search and log out in
    // exactly this order; any other step shows up in server.errors().
    ScriptedServer server(
        "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1 NAMESPACE] in\n"
        "C: {tag} NAMESPACE\nS: * NAMESPACE " + row.personal + " NIL NIL\nS: {tag} OK ns\n" + list +
        "C: {tag} SELECT \"INBOX.Trash\"\nS: * 0 EXISTS\nS: * OK [UIDVALIDITY 9] ok\nS: {tag} OK sel\n"
        "C: {tag} UID SEARCH ALL\nS: * SEARCH\nS: {tag} OK searched\nC: {tag} LOGOUT\nS: * BYE\nS: {tag} OK bye");
    // The "trash" role must resolve to INBOX.Trash, not "INBOX.Deleted Messages".
    auto trash = fetch_folder({"localhost", "alice", server.port(), ImapSecurity::Plain}, MailLogin::password("pw"),
                              "trash", kShort);
    ASSERT_TRUE(trash.has_value()) << row.name << ": " << trash.error();
    EXPECT_EQ(trash->mailbox, "INBOX.Trash") << row.name;
    EXPECT_EQ(trash->folders, usual) << row.name;
    // The message is only streamed when errors is non-empty, so front() is never called on an
    // empty list.
    EXPECT_TRUE(server.errors().empty()) << row.name << ": " << server.errors().front();
  }
}

}  // namespace
}  // namespace quenrift_mail_core::imap
