// Cached bodies and contacts: packed address lists survive any address text, a body records whether its
// message has files, bodies stored by older versions read as incomplete, and contacts count per address.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/bodies.hpp"
#include "db/contacts.hpp"
#include "db/migrations.hpp"
#include "store_fixture.hpp"

namespace {

using namespace desktop_lib::db;
using store_test::exec;
using store_test::rows;
using store_test::single;
using Addresses = std::vector<std::string>;

// Exercises the body cache and the contact store against a freshly migrated database, one per
// test. add_message seeds one account and one INBOX message (uid 7, validity 3), which every
// cached body must point to. body_with_files builds a body whose To list carries a CR LF, so each
// write passes through the address packing rules. Each test writes through the store functions and
// then reads raw rows with single and rows, whose values carry a storage-class tag such as "i:" or
// "t:".
void add_message(Connection& db) {
  exec(db, R"(INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username, created_at)
              VALUES ('a1', 'a@example.org', 'A', 'h', 993, 'ssl', 'u', 'c');
              INSERT INTO messages (account_id, mailbox, uid, uid_validity, subject, sender_email, received_at, unread)
              VALUES ('a1', 'INBOX', 7, 3, 's', 'x@example.org', 't', 1))");
}

BodyToCache body_with_files(std::string attachments) {
  BodyToCache body;
  body.text_body = "text";
  body.html_body = "<p>text</p>";
  body.reply_to = {"Reply <r@example.org>"};
  body.mail_to = {"a@example.org", "Bo\r\nb <b@example.org>"};
  body.attachments = std::move(attachments);
  return body;
}

TEST(StoreBodies, AddressListsPackOneALine) {
  struct Case {
    const char* name;
    Addresses addresses;
    std::string packed;
    Addresses unpacked;
  };
  // Entries join with "\n", and a CR or LF inside one entry becomes a space, so "A\r\nB" gives two
  // spaces. Unpacking splits on "\n" and drops only empty pieces, so " b@x " keeps its spaces
  // while the empty middle entry is lost.
  const std::vector<Case> cases = {
      {"two", {"a@x", "b@x"}, "a@x\nb@x", {"a@x", "b@x"}},
      {"line breaks inside one", {"A\r\nB <a@x>"}, "A  B <a@x>", {"A  B <a@x>"}},
      {"empty list", {}, "", {}},
      {"empty entry dropped on the way back", {"a@x", "", " b@x "}, "a@x\n\n b@x ", {"a@x", " b@x "}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack_addresses(c.addresses), c.packed) << c.name;
    EXPECT_EQ(unpack_addresses(c.packed), c.unpacked) << c.name;
  }
  // Leading and trailing blank lines unpack to nothing, so "\n\na@x\n" yields one address.
  EXPECT_EQ(unpack_addresses("\n\na@x\n"), Addresses{"a@x"});
}

TEST(StoreBodies, CachedBodyReadsBackAndMarksFiles) {
  struct Case {
    const char* attachments;
    const char* has_attachments;
  };
  // has_attachments is 0 for "[]" with surrounding whitespace and for an empty string. "[ ]", with
  // a space inside the brackets, reads as having files.
  const std::vector<Case> cases = {{"[]", "i:0"},
                                   {" \n[]\t", "i:0"},
                                   {"", "i:0"},
                                   {R"([{"name":"a.pdf"}])", "i:1"},
                                   {"[ ]", "i:1"}};
  Connection db = store_test::open_migrated();
  add_message(db);
  // Every case rewrites the same message's body, so the single row counted at the end shows that a
  // repeated cache call replaces the row rather than adding one.
  for (const auto& c : cases) {
    ASSERT_TRUE(cache_message_body(db, "a1", "INBOX", 3, 7, body_with_files(c.attachments)));
    EXPECT_EQ(single(db, "SELECT has_attachments FROM messages"), c.has_attachments) << c.attachments;
    // The first value() unwraps the read's success and the second the optional row; a missing row
    // throws here.
    auto cached = cached_message_body(db, "a1", "INBOX", 3, 7).value().value();
    EXPECT_EQ(cached.attachments, c.attachments);
    EXPECT_TRUE(cached.complete());
  }
  auto cached = cached_message_body(db, "a1", "INBOX", 3, 7).value().value();
  EXPECT_EQ(cached.text_body, "text");
  EXPECT_EQ(cached.html_body, "<p>text</p>");
  EXPECT_EQ(cached.reply_to, Addresses{"Reply <r@example.org>"});
  // The CR LF stored in mail_to comes back as two spaces, following the packing rule.
  EXPECT_EQ(cached.mail_to, (Addresses{"a@example.org", "Bo  b <b@example.org>"}));
  EXPECT_TRUE(cached.mail_cc.empty());
  EXPECT_EQ(single(db, "SELECT COUNT(*) FROM message_bodies"), "i:1");
  // Another uid under the same account, folder and validity has no body, which reads as an empty
  // optional, not an error.
  EXPECT_EQ(cached_message_body(db, "a1", "INBOX", 3, 8).value(), std::nullopt);
}

TEST(StoreBodies, CachedAtIsUtcWithNumericOffset) {
  Connection db = store_test::open_migrated();
  add_message(db);
  ASSERT_TRUE(cache_message_body(db, "a1", "INBOX", 3, 7, body_with_files("[]")));
  // substr(2) drops the "t:" tag, so index 10 is the date/time separator of the stamp itself.
  const std::string stamp = single(db, "SELECT cached_at FROM message_bodies").substr(2);
  ASSERT_GE(stamp.size(), 25u);
  EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");
  EXPECT_EQ(stamp[10], 'T');
  const std::size_t fraction = stamp.size() - 25;  // "YYYY-MM-DDTHH:MM:SS" + "+00:00"
  // Fraction lengths 4, 7 and 10 are a dot plus 3, 6 or 9 digits, and 0 means no fraction.
  EXPECT_TRUE(fraction == 0 || fraction == 4 || fraction == 7 || fraction == 10) << stamp;
}

TEST(StoreBodies, BodyOfAnUnknownMessageIsRefused) {
  Connection db = store_test::open_migrated();
  add_message(db);
  // uid 99 has no row in messages, so the foreign key refuses the body, the database's own text is
  // returned as the error, and nothing is written.
  auto refused = cache_message_body(db, "a1", "INBOX", 3, 99, body_with_files("[]"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(single(db, "SELECT COUNT(*) FROM message_bodies"), "i:0");
}

TEST(StoreBodies, BodiesFromOlderVersionsReadAsIncomplete) {
  struct Case {
    int version;
    bool reply_to_present;
  };
  // After migrate, bodies built at both versions hold a NULL attachments column, so
  // attachments_present and complete() are false. Only version 13 has the address columns.
  for (const Case& c : {Case{11, false}, Case{13, true}}) {
    Connection db = store_test::open_file(":memory:");
    store_test::build_schema_at(db, c.version);
    add_message(db);
    exec(db, R"(INSERT INTO message_bodies (account_id, mailbox, uid_validity, uid, text_body, html_body, cached_at)
                VALUES ('a1', 'INBOX', 3, 7, 'old', '<p>old</p>', 'then'))");
    // The address columns exist only from version 13, so the older build skips this update.
    if (c.version >= 13) exec(db, "UPDATE message_bodies SET reply_to = 'r@x', mail_to = '', mail_cc = 'c@x'");
    ASSERT_TRUE(migrate(db));
    auto cached = cached_message_body(db, "a1", "INBOX", 3, 7).value().value();
    EXPECT_EQ(cached.reply_to_present, c.reply_to_present) << c.version;
    EXPECT_FALSE(cached.attachments_present);
    EXPECT_EQ(cached.attachments, "");
    EXPECT_FALSE(cached.complete());
    EXPECT_EQ(cached.text_body, "old");
    // Without address columns, reply_to reads back as an empty list.
    EXPECT_EQ(cached.reply_to, c.reply_to_present ? Addresses{"r@x"} : Addresses{});
  }
}

TEST(StoreContacts, AddressesAreTrimmedLowerCasedAndCountedEachTime) {
  Connection db = store_test::open_migrated();
  // Trimming removes the no-break space U+00A0 as well as ASCII spaces and tabs. An entry left
  // blank is skipped, and a duplicate inside one call still counts, which gives bob 2.
  ASSERT_TRUE(remember_contacts(db, {"  Ann@Example.ORG\u00a0", " \t ", "bob@example.org", "bob@example.org"}));
  ASSERT_TRUE(remember_contacts(db, {"ANN@example.org", "Ünï@Example.org"}));
  std::vector<std::string> stored;
  for (auto& row : rows(db, "SELECT email || '=' || seen_count || '/' || display_name AS c FROM contacts ORDER BY email")) {
    stored.push_back(row.at("c"));
  }
  // Only ASCII letters are lower-cased, so "Ü" keeps its case while "Example" becomes "example".
  // display_name stays empty because only addresses were given.
  EXPECT_EQ(stored, (std::vector<std::string>{"t:ann@example.org=2/", "t:bob@example.org=2/", "t:Ünï@example.org=1/"}));
}

}  // namespace
