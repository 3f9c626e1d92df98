// The steps of a folder refresh against a scripted connection: roles, start numbers, starred, all or nothing.
#include <gtest/gtest.h>

#include <map>

#include "imap/folder_snapshot.hpp"
#include "imap/owned_fetch.hpp"
#include "imap/structure.hpp"

namespace quenrift_mail_core::imap {
namespace {

// Parses "* n FETCH (...)" lines as the client would.
std::vector<FetchAnswer> answers(std::initializer_list<std::string_view> lines) {
  std::vector<FetchAnswer> out;
  for (std::string_view line : lines) {
    // The parser expects each response to end in CRLF, so it is appended here.
    auto response = protocol::parse_response(std::string(line) + "\r\n");
    EXPECT_TRUE(response.has_value()) << line;
    const auto& data = response->data;
    // In the parsed data, element 0 is the message sequence number and element 2 is the
    // parenthesised item list.
    FetchAnswer answer{static_cast<std::uint32_t>(data[0].number), {}};
    // Items are read as name/value pairs. The i + 1 bound means a trailing name without a value is
    // dropped instead of read past the end.
    for (std::size_t i = 0; i + 1 < data[2].items.size(); i += 2)
      answer.items.emplace_back(data[2].items[i].text, data[2].items[i + 1]);
    out.push_back(std::move(answer));
  }
  return out;
}

// Records every call and answers from what the test put in.
class FakeOps : public ImapOps {
public:
  MailResult<std::vector<FolderEntry>> list = std::vector<FolderEntry>{};
  MailResult<std::optional<Namespaces>> spaces = std::optional<Namespaces>{};
  // Each field is the canned answer for one operation, and a test overwrites only the ones it
  // needs. The default status reads as three messages with UID validity 7: FolderStatus{52, 7}
  // leads to FETCH 3:* and FolderStatus{0, 9} to uid_validity 9.
  MailResult<FolderStatus> status = FolderStatus{3, 7};
  // uid_search reads this map with operator[], so a key the test never set answers an empty list.
  std::map<SearchKey, std::vector<std::uint32_t>> searches;
  MailResult<std::vector<FetchAnswer>> fetched = std::vector<FetchAnswer>{};
  // The calls in the order they were made. Tests compare the whole log to pin down which commands
  // a refresh sends and in what sequence.
  std::vector<std::string> calls;

  MailResult<FolderStatus> select(std::string_view folder) override {
    calls.push_back("SELECT " + std::string(folder));
    return status;
  }
  MailResult<std::vector<FetchAnswer>> fetch(const SequenceSet& set, FetchItems) override {
    calls.push_back("FETCH " + set.text());
    return fetched;
  }
  // These four answer Unavailable and leave nothing in calls. No test here drives them.
  MailResult<std::optional<std::string>> uid_fetch_body(std::uint32_t) override { return fail(MailError::Unavailable); }
  MailResult<void> uid_mark_seen(std::uint32_t) override { return fail(MailError::Unavailable); }
  MailResult<void> uid_store_flag(std::uint32_t, Flag, bool) override { return fail(MailError::Unavailable); }
  MailResult<void> uid_move_to(std::uint32_t, std::string_view) override { return fail(MailError::Unavailable); }
  MailResult<std::vector<FolderEntry>> list_names() override {
    calls.push_back("LIST");
    return list;
  }
  // This call is not logged, which is why the namespace test below still expects a log of LIST
  // alone.
  MailResult<std::optional<Namespaces>> namespaces() override { return spaces; }
  MailResult<std::vector<std::uint32_t>> uid_search(SearchKey key) override {
    // Any key other than All is logged as SEARCH FLAGGED.
    calls.push_back(key == SearchKey::All ? "SEARCH ALL" : "SEARCH FLAGGED");
    return searches[key];
  }
  MailResult<std::vector<FetchAnswer>> uid_fetch(const SequenceSet& set, FetchItems) override {
    calls.push_back("UID FETCH " + set.text());
    return fetched;
  }
};

// fetch_start gives the sequence number where the newest fifty messages begin. It returns 1 for up
// to 50 messages and otherwise exists - 49, so 51 gives 2 and 100 gives 51. A count near the
// 32-bit limit gives 3'999'999'951 without wrapping.
TEST(FolderSnapshot, StartOfTheNewestFifty) {
  for (auto [exists, start] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {1, 1}, {49, 1}, {50, 1}, {51, 2}, {100, 51}, {4'000'000'000u, 3'999'999'951u}})
    EXPECT_EQ(fetch_start(exists), start) << exists;
}

// These rows use folder_roles without namespaces. A special-use attribute outranks a name match,
// attributes are compared case-blind and the first recognised one decides. Among name matches the
// first in list order wins, judged by the last piece after a dot or slash, with trailing
// separators ignored. NoSelect folders and empty names get no role, and the result is sorted by
// role text.
TEST(FolderSnapshot, RolesByAttributeThenByName) {
  using Roles = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* name;
    std::vector<FolderEntry> entries;
    Roles expected;
  };
  const std::vector<Row> rows{
      {"attribute beats a folder named like the role, whatever the order",
       {{"Sent", {}}, {"Gesendet", {"\\Sent"}}}, Roles{{"sent", "Gesendet"}}},
      {"first folder in list order keeps a role",
       {{"Trash", {}}, {"Deleted Items", {}}}, Roles{{"trash", "Trash"}}},
      {"last name piece after a dot or slash",
       {{"INBOX.Archives", {}}, {"Archive/2023", {}}, {"[Gmail]/Spam", {}}},
       Roles{{"archive", "INBOX.Archives"}, {"junk", "[Gmail]/Spam"}}},
      {"a no-select parent never gets a role",
       {{"Junk", {"\\NoSelect", "\\HasChildren"}}, {"Junk/Later", {}}}, Roles{}},
      {"the first known attribute decides, any case",
       {{"Box", {"\\HasNoChildren", "\\TRASH", "\\Sent"}}, {"Sent Items", {}}},
       Roles{{"sent", "Sent Items"}, {"trash", "Box"}}},
      {"roles sorted by role text",
       {{"INBOX", {}}, {"Drafts", {"\\Drafts"}}, {"Archive", {"\\Archive"}}},
       Roles{{"archive", "Archive"}, {"drafts", "Drafts"}, {"inbox", "INBOX"}}},
      {"trailing separators ignored, empty name skipped", {{"Junk/", {}}, {"", {}}}, Roles{{"junk", "Junk/"}}},
  };
  for (const Row& row : rows) EXPECT_EQ(folder_roles(row.entries), row.expected) << row.name;
}

// Other users' folders (bob's, shared with carol) and folders shared with everyone never take a role of
// carol's, whether the server says where they are (NAMESPACE) or not; a role without a folder of her own
// stays empty.
TEST(FolderSnapshot, RolesComeOnlyFromTheUsersOwnFolders) {
  using Roles = std::vector<std::pair<std::string, std::string>>;
  // A Namespaces value lists personal, other-users and shared prefixes with their separators, in
  // that order. Here the shared prefix is empty, so a top-level name outside INBOX. counts as
  // shared.
  const Namespaces cyrus{{{"INBOX.", "."}}, {{"user.", "."}}, {{"", "."}}};
  // The personal root is the empty prefix with '/', so top-level Sent and Trash belong to the user
  // while Other Users/ and Shared Folders/ do not.
  const Namespaces cyrus_alternative{{{"", "/"}}, {{"Other Users/", "/"}}, {{"Shared Folders/", "/"}}};
  // There is no other-users namespace here, only a personal INBOX. root and a #shared. shared
  // root.
  const Namespaces courier{{{"INBOX.", "."}}, {}, {{"#shared.", "."}}};
  // Only INBOX, INBOX.Sent and INBOX.Trash lie under the personal prefix. The user. names match
  // archive, junk and trash by their last piece but sit under the other-users prefix. Spam carries
  // \Junk but sits in the shared root.
  const std::vector<FolderEntry> cyrus_list{
      {"INBOX", {}, "."},         {"INBOX.Sent", {}, "."},    {"INBOX.Trash", {}, "."},
      {"user.bob.Archive", {}, "."}, {"user.bob.Junk", {}, "."}, {"user.bob.Trash", {}, "."},
      {"Spam", {"\\Junk"}, "."},  // shared at the top level, which is the shared namespace here
  };
  // Other Users/bob/Junk carries \Junk, so an attribute alone must not win a role for a folder
  // outside the personal root.
  const std::vector<FolderEntry> alternative_list{
      {"INBOX", {}, "/"},
      {"Other Users", {"\\Noselect"}, "/"},
      {"Other Users/bob/Junk", {"\\Junk"}, "/"},
      {"Other Users/bob/Archive", {}, "/"},
      {"Shared Folders/Spam", {}, "/"},
      {"Sent", {}, "/"},
      {"Trash", {}, "/"},
  };
  // Junk and archive stay absent because every candidate for them lies outside the personal
  // namespace.
  const Roles own{{"inbox", "INBOX"}, {"sent", "INBOX.Sent"}, {"trash", "INBOX.Trash"}};
  const Roles own_alternative{{"inbox", "INBOX"}, {"sent", "Sent"}, {"trash", "Trash"}};
  struct Row {
    const char* name;
    std::vector<FolderEntry> entries;
    std::optional<Namespaces> spaces;
    Roles expected;
  };
  // Without NAMESPACE, the known roots user., Other Users/, Shared Folders/, shared, Public and
  // #news count as foreign. The third row drops the top-level Spam, which only the namespace reply
  // marks as shared. When prefixes nest, the longer one decides. A usual name directly under the
  // personal prefix beats looser matches listed earlier; without NAMESPACE this means at the top
  // or directly under INBOX. If there is no such name, list order decides, and an attribute still
  // beats any name.
  const std::vector<Row> rows{
      {"other users under user.", cyrus_list, cyrus, own},
      {"other users under Other Users/, shared under Shared Folders/", alternative_list, cyrus_alternative,
       own_alternative},
      {"without NAMESPACE: user.", {cyrus_list.begin(), cyrus_list.end() - 1}, std::nullopt, own},
      {"without NAMESPACE: Other Users/ and Shared Folders/", alternative_list, std::nullopt, own_alternative},
      {"without NAMESPACE: the usual roots of other servers",
       {{"shared", {"\\Noselect"}, "/"}, {"shared/bob/Junk", {}, "/"}, {"Public/Trash", {}, "/"},
        {"#news.Archive", {}, "."}, {"Sent", {}, "/"}},
       std::nullopt, Roles{{"sent", "Sent"}}},
      {"a longer personal prefix inside a shared one is the user's",
       {{"Shared/Mine/Junk", {}, "/"}}, Namespaces{{{"Shared/Mine/", "/"}}, {}, {{"Shared/", "/"}}},
       Roles{{"junk", "Shared/Mine/Junk"}}},
      {"the usual name under the personal prefix beats looser names listed first",
       {{"INBOX.Deleted Messages", {}, "."}, {"INBOX.Sent Items", {}, "."}, {"INBOX.Trash", {}, "."},
        {"INBOX.Sent", {}, "."}, {"INBOX.Projects.Junk", {}, "."}, {"INBOX.Junk", {}, "."}},
       courier, Roles{{"junk", "INBOX.Junk"}, {"sent", "INBOX.Sent"}, {"trash", "INBOX.Trash"}}},
      {"without NAMESPACE the usual name at the top or under INBOX",
       {{"Projects/Trash", {}, "/"}, {"Trash", {}, "/"}, {"Old/Archive", {}, "/"}, {"INBOX/Archive", {}, "/"}},
       std::nullopt, Roles{{"archive", "INBOX/Archive"}, {"trash", "Trash"}}},
      {"no usual name: list order; an attribute still beats a usual name",
       {{"Deleted Items", {}, "/"}, {"Bin", {}, "/"}, {"Sent", {}, "/"}, {"Outbox", {"\\Sent"}, "/"}},
       std::nullopt, Roles{{"sent", "Outbox"}, {"trash", "Deleted Items"}}},
  };
  // Here folder_roles also takes the namespace reply, or nullopt when there is none.
  for (const Row& row : rows) EXPECT_EQ(folder_roles(row.entries, row.spaces), row.expected) << row.name;

  // The refresh asks for the namespaces and reads no folder of bob's as carol's spam.
  FakeOps ops;
  ops.spaces = std::optional<Namespaces>(cyrus);
  ops.list = cyrus_list;
  // No folder of the user's own has the junk role. The mailbox therefore stays empty, folders
  // still carries the user's roles, and nothing beyond LIST is logged.
  auto junk = snapshot_folder(ops, "junk");
  ASSERT_TRUE(junk.has_value());
  EXPECT_EQ(junk->mailbox, "");
  EXPECT_EQ(junk->folders, own);
  EXPECT_EQ(ops.calls, std::vector<std::string>{"LIST"});
}

// A key whose role has no folder ends after LIST, with no SELECT and uid_validity left at 0.
// Folders still reports both roles found: inbox by name and trash by attribute.
TEST(FolderSnapshot, KeyWithoutAFolderSendsNothingMore) {
  FakeOps ops;
  ops.list = std::vector<FolderEntry>{{"INBOX", {}}, {"Trash", {"\\Trash"}}};
  auto snapshot = snapshot_folder(ops, "sent");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->mailbox, "");
  EXPECT_EQ(snapshot->uid_validity, 0u);
  EXPECT_EQ(snapshot->folders.size(), 2u);
  EXPECT_EQ(ops.calls, std::vector<std::string>{"LIST"});
}

TEST(FolderSnapshot, FailedListStillReadsTheInboxAndSaysSo) {
  FakeOps ops;
  // A failed LIST does not fail the refresh. The "unread" key still resolves to INBOX, and
  // folders_listed reports the failure.
  ops.list = fail(MailError::other("LIST refused"));
  ops.status = FolderStatus{0, 9};
  ops.searches[SearchKey::All] = {};
  auto inbox = snapshot_folder(ops, "unread");
  ASSERT_TRUE(inbox.has_value());
  EXPECT_FALSE(inbox->folders_listed);
  EXPECT_EQ(inbox->mailbox, "INBOX");
  EXPECT_EQ(inbox->uid_validity, 9u);
  // No messages: no FETCH at all.
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"LIST", "SELECT INBOX", "SEARCH ALL"}));

  // For a key other than the inbox, a failed LIST leaves no folder to select, and the snapshot
  // succeeds with an empty mailbox.
  FakeOps trash;
  trash.list = fail(MailError::Unavailable);
  auto empty = snapshot_folder(trash, "trash");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->mailbox, "");
}

// These are the two ways a refresh fails outright. A SELECT without UIDVALIDITY yields an error
// with that text, and a failing FETCH is passed through as the result instead of a partial
// snapshot.
TEST(FolderSnapshot, MissingUidValidityAndFailuresAreAllOrNothing) {
  FakeOps no_validity;
  no_validity.status = FolderStatus{3, std::nullopt};
  EXPECT_EQ(snapshot_folder(no_validity, "inbox").error(), MailError::other("The server did not report UIDVALIDITY."));

  FakeOps failing_fetch;
  // With the default three messages and a non-empty search, the refresh reaches FETCH, and FETCH's
  // Unavailable becomes the result.
  failing_fetch.searches[SearchKey::All] = {1, 2, 3};
  failing_fetch.fetched = fail(MailError::Unavailable);
  EXPECT_EQ(snapshot_folder(failing_fetch, "inbox").error(), MailError::Unavailable);
}

TEST(FolderSnapshot, InboxKeepsRequestedAnswersMergedAndDropsDeleted) {
  FakeOps ops;
  // With 52 messages, fetch_start(52) = 52 - 49 = 3, which explains the FETCH 3:* checked below.
  ops.status = FolderStatus{52, 7};
  // The search answer is unsorted, yet the snapshot's uids come back ascending as {3, 5, 9}. That
  // list is independent of which messages the fetch returns.
  ops.searches[SearchKey::All] = {9, 3, 5};
  ops.fetched = answers({
      "* 1 FETCH (UID 1 FLAGS (\\Seen))",             // an unasked flag update for an older message
      "* 3 FETCH (UID 30 FLAGS (\\Seen \\Flagged))",
      "* 4 FETCH (UID 40 FLAGS (\\Deleted))",
      "* 5 FETCH (FLAGS ())",                          // no UID: never listed
      "* 3 FETCH (INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")",  // the rest of message 3
  });
  auto snapshot = snapshot_folder(ops, "inbox");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  // The inbox is read with a sequence-range FETCH, not a UID FETCH.
  EXPECT_EQ(ops.calls.back(), "FETCH 3:*");
  EXPECT_EQ(snapshot->uids, (std::vector<std::uint32_t>{3, 5, 9}));
  // Of the five answers only message 3 survives: 1 lies below the asked range, 4 is \Deleted and 5
  // has no UID. The two answers for 3 merge into one message carrying UID 30, its flags and its
  // date.
  ASSERT_EQ(snapshot->messages.size(), 1u);
  EXPECT_EQ(snapshot->messages[0].uid, 30u);
  EXPECT_FALSE(snapshot->messages[0].unread);
  EXPECT_TRUE(snapshot->messages[0].flagged);
  // INTERNALDATE is rewritten in ISO form, with the zone given as ±hh:mm.
  EXPECT_EQ(snapshot->messages[0].date, "1996-07-17T02:44:25-07:00");
}

TEST(FolderSnapshot, StarredFetchesTheFiftyHighestFlaggedUids) {
  FakeOps ops;
  // The list holds only a Sent folder, yet the starred view selects INBOX, as calls[1] shows.
  ops.list = std::vector<FolderEntry>{{"Sent", {"\\Sent"}}};
  for (std::uint32_t uid = 1; uid <= 70; ++uid) ops.searches[SearchKey::Flagged].push_back(uid);
  ops.fetched = answers({"* 70 FETCH (UID 70 FLAGS (\\Flagged))", "* 2 FETCH (UID 2 FLAGS (\\Flagged))"});
  auto snapshot = snapshot_folder(ops, "starred");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(ops.calls[1], "SELECT INBOX");
  // The fetch asks for the fifty highest flagged UIDs, newest first: 70, then 69 down to 21,
  // joined by commas in one UID set.
  std::string expected = "UID FETCH 70";
  for (std::uint32_t uid = 69; uid >= 21; --uid) expected += "," + std::to_string(uid);
  EXPECT_EQ(ops.calls.back(), expected);
  ASSERT_EQ(snapshot->messages.size(), 1u);  // UID 2 was not asked for
  EXPECT_EQ(snapshot->messages[0].uid, 70u);

  // With no flagged messages the refresh stops after the search and sends no UID FETCH.
  FakeOps none;
  auto empty = snapshot_folder(none, "starred");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(none.calls.back(), "SEARCH FLAGGED");
}

// owned_fetch decodes MIME encoded words in the subject and sender name to UTF-8, and joins
// mailbox and host into the sender address. An envelope date becomes ISO form, falling back to
// INTERNALDATE when it cannot be read. A group entry without a host gives only a name, and
// unreadable dates give none. A local part that is not a dot-atom is quoted whole. A BODY[TEXT]
// literal becomes the preview, and FLAGS set seen and deleted.
TEST(OwnedFetch, EnvelopeDateAndPreview) {
  struct Row {
    const char* name;
    std::string_view line;
    // The whole value is compared, so every field a row leaves out must stay at its default.
    OwnedFetch expected;
  };
  const std::vector<Row> rows{
      {"encoded sender name and subject",
       R"(* 1 FETCH (UID 4 ENVELOPE ("Tue, 1 Jul 2025 10:00:00 +0200" "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=" (("=?ISO-8859-1?Q?J=FCrgen?=" NIL "juergen" "example.test")) NIL NIL NIL NIL NIL NIL "<m1@example.test>")))",
       {.subject = "Grüße", .sender_address = "juergen@example.test", .date = "2025-07-01T10:00:00+02:00",
        .sender_name = "Jürgen", .message_id = "<m1@example.test>", .uid = 4}},
      {"group without an address, unusable dates",
       R"(* 1 FETCH (UID 5 INTERNALDATE "garbage" ENVELOPE ("yesterday" NIL (("undisclosed" NIL "recipients" NIL)) NIL NIL NIL NIL NIL NIL NIL)))",
       {.sender_name = "undisclosed", .uid = 5}},
      {"date falls back to INTERNALDATE, UTC written as +00:00",
       R"(* 1 FETCH (ENVELOPE ("not a date" "s" NIL NIL NIL NIL NIL NIL NIL NIL) INTERNALDATE " 7-Jul-2024 08:09:10 +0000"))",
       {.subject = "s", .date = "2024-07-07T08:09:10+00:00"}},
      {"a local part that is not a dot-atom stays one address",
       R"(* 1 FETCH (UID 7 ENVELOPE (NIL "s" (("Service" NIL "phish@attacker.example, service" "bank.example")) NIL NIL NIL NIL NIL NIL NIL)))",
       {.subject = "s", .sender_address = "\"phish@attacker.example, service\"@bank.example", .sender_name = "Service",
        .uid = 7}},
      {"body text with an origin octet gives the preview",
       "* 1 FETCH (UID 6 BODY[TEXT]<0> {11}\r\nHello there FLAGS (\\Seen \\Deleted))",
       {.preview = "Hello there", .uid = 6, .seen = true, .deleted = true}},
  };
  // Each line parses to exactly one answer, taken as [0].
  for (const Row& row : rows) EXPECT_EQ(owned_fetch(answers({row.line})[0]), row.expected) << row.name;
}

// A FETCH answer carrying a body structure and the first bytes of the body text.
std::string fetch_with_body(std::string_view structure, std::string_view body) {
  // The {n} literal length is the body's byte count, so the parser takes exactly the body, CR LF
  // pairs included, before the closing parenthesis.
  return "* 1 FETCH (UID 9 BODYSTRUCTURE " + std::string(structure) + " BODY[TEXT]<0> {" +
         std::to_string(body.size()) + "}\r\n" + std::string(body) + ")";
}

// One row: the BODYSTRUCTURE text, the raw start of BODY[TEXT] and the expected preview.
struct PreviewRow {
  const char* name;
  std::string structure;
  std::string body;
  std::string preview;
};

// Only the preview is compared. Quoted-printable soft breaks join words, and base64 decodes across
// line breaks. iso-8859-1 becomes UTF-8. A body cut inside an escape or a multi-byte character
// loses the incomplete tail. Valid UTF-8 stays as it is even under a US-ASCII label, while other
// 8-bit bytes under US-ASCII or no charset become single-byte characters, 0xE9 giving é. Line
// breaks collapse to single spaces, and HTML yields only its visible text.
TEST(OwnedFetch, PreviewDecodesTheBodyAsItsStructureSays) {
  // Base64 image data, used both as an attachment inside a multipart and as a body whose type is
  // an image.
  const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  // In a multipart the text part is previewed and nothing after its boundary. Alternatives show
  // once, and a missing boundary parameter is found in the fragment. A message/rfc822 body or sole
  // part shows its inner text without its header lines. A text type declaring a boundary reads as
  // multipart, but a body without one is never split. Malformed types read as plain text. An
  // unknown encoding, HTML cut inside its style sheet, or an image body gives an empty preview.
  // Loosely spelt encodings read as what they name.
  const std::vector<PreviewRow> rows{
      {"quoted-printable text",
       R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 30 2 NIL NIL NIL NIL))",
       "Hello=20there =\r\nSecond line\r\n", "Hello there Second line"},
      {"quoted-printable UTF-8 with a soft break inside a word",
       R"(("TEXT" "PLAIN" ("CHARSET" "UTF-8") NIL NIL "quoted-printable" 60 2))",
       "J'esp=C3=A8re que la r=C3=A9union=\r\n se passe bien.\r\n", "J'esp\xC3\xA8re que la r\xC3\xA9union se passe bien."},
      {"quoted-printable Latin-1", R"(("TEXT" "PLAIN" ("CHARSET" "iso-8859-1") NIL NIL "QUOTED-PRINTABLE" 10 1))",
       "Caf=E9 cr=E8me", "Caf\xC3\xA9 cr\xC3\xA8me"},
      {"base64 text", R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "BASE64" 40 1))",
       "SGVsbG8gd29ybGQh\r\nSGVsbG8gYWdhaW4h\r\n", "Hello world!Hello again!"},
      {"quoted-printable HTML fragment yields its visible text",
       R"(("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 80 2))",
       "<html><head><style>p {color: red}</style></head><body><p class=3D\"x\">Hello=\r\n <b>there</b></p><p>Caf=C3=A9</p>",
       "Hello there Caf\xC3\xA9"},
      {"cut inside an escape", R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 9000 1))",
       "See you soon =C", "See you soon"},
      {"cut inside a character", R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 9000 1))",
       "See you soon =E2=80", "See you soon"},
      {"cut inside a character of a body without charset", R"(("TEXT" "PLAIN" NIL NIL NIL "8BIT" 9000 1))",
       "Caf\xC3\xA9 \xE2\x80", "Caf\xC3\xA9"},
      {"UTF-8 body the server reports as US-ASCII (it declared no charset)",
       R"(("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "8BIT" 9 1))", "Le caf\xC3\xA9 est pr\xC3\xAAt.",
       "Le caf\xC3\xA9 est pr\xC3\xAAt."},
      {"Latin-1 body reported as US-ASCII stays windows-1252", R"(("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "8BIT" 9 1))",
       "Caf\xE9 cr\xE8me", "Caf\xC3\xA9 cr\xC3\xA8me"},
      {"Latin-1 body without charset ending in an accent", R"(("TEXT" "PLAIN" NIL NIL NIL "8BIT" 9 1))",
       "Caf\xE9 cr\xE9", "Caf\xC3\xA9 cr\xC3\xA9"},
      {"multipart with an attachment: the text part and nothing after its boundary",
       R"((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 40 1 NIL NIL NIL NIL)("IMAGE" "PNG" ("NAME" "photo.png") NIL NIL "BASE64" 120 NIL ("ATTACHMENT" ("FILENAME" "photo.png")) NIL NIL) "MIXED" ("BOUNDARY" "==b1==") NIL NIL NIL))",
       "This is a multi-part message in MIME format.\r\n--==b1==\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
       "Here are the photo and the invoice.\r\n--==b1==\r\nContent-Type: image/png; name=photo.png\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" + png + "\r\n--==b1==--\r\n",
       "Here are the photo and the invoice."},
      {"nested alternative, quoted-printable, cut in the HTML part",
       R"(((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 40 1)("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 9000 40) "ALTERNATIVE" ("BOUNDARY" "alt")) "MIXED" ("BOUNDARY" "mix")))",
       "--mix\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n--alt\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\nR=C3=A9union at noon\r\n--alt\r\nContent-Type: text/html\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>R=C3=A9union at no",
       "R\xC3\xA9union at noon"},
      {"truncated fragment whose only text part is base64 and cut",
       R"((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "BASE64" 90000 1)("APPLICATION" "PDF" NIL NIL NIL "BASE64" 10) "MIXED" ("BOUNDARY" "b")))",
       "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVsbG8gd29ybGQh\r\nSGVsbG8gYW",
       "Hello world!Hello a"},
      {"boundary found in the fragment when the structure has none",
       R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1)("APPLICATION" "ZIP" NIL NIL NIL "BASE64" 10) "MIXED"))",
       "--xyz\r\nContent-Type: text/plain\r\n\r\nzip inside\r\n--xyz\r\nContent-Type: application/zip\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nUEsDBBQAAAAIAA==\r\n--xyz--\r\n",
       "zip inside"},
      {"body that is one enclosed message shows that message's text",
       R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 80 (NIL "Lunch" NIL NIL NIL NIL NIL NIL NIL NIL) ("TEXT" "PLAIN" NIL NIL NIL "QUOTED-PRINTABLE" 10 1) 4))",
       "From: bob@x.org\r\nSubject: Lunch\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nNoon=20at the usual place?\r\n",
       "Noon at the usual place?"},
      {"multipart sent under a text type that declares its boundary gives its text part",
       R"(("TEXT" "HTML" ("BOUNDARY" "--96") NIL NIL "7BIT" 200 10))",
       "----96\r\nContent-Type: text/html;\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n<p>inside</p>\r\n----96--\r\n",
       "inside"},
      {"alternatives under a text type that declares their boundary show once",
       R"(("TEXT" "HTML" ("BOUNDARY" "alt") NIL NIL "7BIT" 200 10))",
       "--alt\r\nContent-Type: text/plain\r\n\r\nfoo\r\n--alt\r\nContent-Type: text/html\r\n\r\n<p>foo</p>\r\n--alt--\r\n",
       "foo"},
      {"a line that only looks like a boundary makes no multipart",
       R"(("TEXT" "PLAIN" ("CHARSET" "UTF-8") NIL NIL "7BIT" 200 10))",
       "Delivery failed permanently.\r\n\r\n----- Original message -----\r\n\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/alternative; boundary=\"0001\"\r\n\r\n--0001\r\nContent-Type: text/plain\r\n\r\n"
       "Hello\r\n--0001--\r\n",
       "Delivery failed permanently. Original message MIME-Version: 1.0 Content-Type: multipart/alternative; "
       "boundary=\"0001\" --0001 Content-Type: text/plain Hello --0001--"},
      {"a type that is not type/subtype reads as plain text", R"(("" "" NIL NIL NIL "7BIT" 15 NIL))",
       "hello invalid\r\n", "hello invalid"},
      {"a type without a subtype too", R"(("APPLICATION-X-GZIP" "" NIL NIL NIL "7BIT" 10 NIL))", "Notes.\r\n", "Notes."},
      {"text in an unknown transfer encoding is no text", R"(("TEXT" "PLAIN" NIL NIL NIL "X-GZIP64" 38 1))",
       "H4sIAAAAAAAAA8tIzcnJBwCGphA2BQAAAA==\r\n", ""},
      {"transfer encodings written loosely are read as what they name",
       R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "quoted-printable;" 12 1))", "Caf=C3=A9 =\r\nau lait", "Caf\xC3\xA9 au lait"},
      {"a misspelt 8bit", R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "8 bit" 12 1))", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"base64 with a semicolon", R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "Base64;" 12 1))", "Q2Fmw6k=", "Caf\xC3\xA9"},
      {"an HTML fragment cut inside its style sheet has no text",
       R"(("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL "7BIT" 90000 1))",
       "<html><head><style><!--\r\np.MsoNormal, li.MsoNormal\r\n\t{margin:0cm;}\r\na:link\r\n\t{color:blue;}\r\n@font-face {font-fa",
       ""},
      {"plain text that speaks of MIME stays as written",
       R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 200 10))",
       "This message has a Content-Type: header with no subtype.\r\n-- \r\nMe\r\n",
       "This message has a Content-Type: header with no subtype. -- Me"},
      {"multipart holding only a forwarded message shows that message's text without its heading",
       R"((("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 80 (NIL "Lunch" NIL NIL NIL NIL NIL NIL NIL NIL) ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1) 4) "MIXED" ("BOUNDARY" "f")))",
       "--f\r\nContent-Type: message/rfc822\r\n\r\nFrom: Bob <bob@x.org>\r\nSubject: Lunch\r\n\r\nNoon?\r\n--f--\r\n",
       "Noon?"},
      {"body that is a picture has no preview", R"(("IMAGE" "PNG" NIL NIL NIL "BASE64" 120))", png, ""},
  };
  for (const PreviewRow& row : rows) {
    const auto answer = answers({fetch_with_body(row.structure, row.body)});
    // The ASSERT confirms the line parsed to exactly one answer before it is indexed.
    ASSERT_EQ(answer.size(), 1u) << row.name;
    EXPECT_EQ(owned_fetch(answer[0]).preview, row.preview) << row.name;
  }
}

// The message's own Content-Transfer-Encoding field, fetched beside the structure, names the body's encoding:
// a server reports a value it cannot parse as 7bit.
TEST(OwnedFetch, PreviewDecodesTheBodyAsItsOwnEncodingFieldSays) {
  struct Row {
    const char* name;
    std::string structure;
    std::string field;  // the answer to BODY.PEEK[HEADER.FIELDS (CONTENT-TRANSFER-ENCODING)]
    std::string body;
    std::string preview;
  };
  // The structure says 7BIT here, so any decoding in the rows that use it comes from the field.
  const std::string plain = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 30 1))";
  // A trailing semicolon, folding and capitals are tolerated. "8 bit" reads as 8bit, which leaves
  // =C3=A9 as literal text. Of two fields the first wins, and an unknown token gives an empty
  // preview. An empty field leaves the structure's encoding in force. On a multipart the field is
  // ignored and each part's own header decides.
  const std::vector<Row> rows{
      {"quoted-printable with a semicolon", plain, "Content-Transfer-Encoding: quoted-printable;\r\n\r\n",
       "Caf=C3=A9 =\r\nau lait", "Caf\xC3\xA9 au lait"},
      {"folded and capitalised", plain, "Content-Transfer-Encoding:\r\n Quoted-Printable;\r\n\r\n", "Caf=C3=A9",
       "Caf\xC3\xA9"},
      {"base64 with a semicolon", plain, "Content-Transfer-Encoding: BASE64;\r\n\r\n", "Q2Fmw6k=", "Caf\xC3\xA9"},
      {"HTML in quoted-printable with a semicolon", R"(("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL "7BIT" 30 1))",
       "Content-Transfer-Encoding: quoted-printable;\r\n\r\n", "<p class=3D\"x\">Caf=C3=A9</p>", "Caf\xC3\xA9"},
      {"a misspelt 8bit", plain, "Content-Transfer-Encoding: 8 bit\r\n\r\n", "Caf\xC3\xA9 =C3=A9", "Caf\xC3\xA9 =C3=A9"},
      {"the first of two fields", plain,
       "Content-Transfer-Encoding: quoted-printable;\r\nContent-Transfer-Encoding: 7bit\r\n\r\n", "Caf=C3=A9",
       "Caf\xC3\xA9"},
      {"a token still unknown gives no text", plain, "Content-Transfer-Encoding: x-gzip64;\r\n\r\n", "H4sIAAAA", ""},
      {"no field: the structure's report stands", R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "BASE64" 30 1))",
       "\r\n", "Q2Fmw6k=", "Caf\xC3\xA9"},
      {"a multipart's own field is not its parts' encoding",
       R"((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 9 1) "MIXED" ("BOUNDARY" "b")))",
       "Content-Transfer-Encoding: base64\r\n\r\n",
       "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "Caf=C3=A9\r\n--b--\r\n",
       "Caf\xC3\xA9"},
  };
  for (const Row& row : rows) {
    // The header-field literal comes before BODY[TEXT], and each carries its exact byte count so
    // the parser pairs each name with its value.
    const std::string line = "* 1 FETCH (UID 9 BODYSTRUCTURE " + row.structure +
                             " BODY[HEADER.FIELDS (CONTENT-TRANSFER-ENCODING)] {" + std::to_string(row.field.size()) +
                             "}\r\n" + row.field + " BODY[TEXT]<0> {" + std::to_string(row.body.size()) + "}\r\n" +
                             row.body + ")";
    const auto answer = answers({line});
    ASSERT_EQ(answer.size(), 1u) << row.name;
    EXPECT_EQ(owned_fetch(answer[0]).preview, row.preview) << row.name;
  }
}

// These parts count as files: an attachment disposition, a named part beside the body, an unnamed
// application part, message/partial, an unknown encoding, a calendar part and a bare disposition
// string. An enclosed message counts if it holds a file, is inline or sits in a digest. An image
// with a Content-ID never counts, and one without counts only if named. Named text that is itself
// the body, an unnamed inline application part, a loosely spelt known encoding and NIL do not
// count.
TEST(Structure, WhichPartsAreFiles) {
  struct Row {
    const char* name;
    std::string_view structure;
    bool has_file;
  };
  const std::vector<Row> rows{
      {"plain text", R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL NIL))", false},
      {"pdf attachment in a multipart",
       R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 100 NIL ("ATTACHMENT" ("FILENAME" "a.pdf")) NIL) "MIXED"))",
       true},
      {"inline image with a Content-ID", R"((("TEXT" "HTML" NIL NIL NIL "7BIT" 1 1)("IMAGE" "PNG" NIL "<i1>" NIL "BASE64" 10) "RELATED"))", false},
      {"image without Content-ID but with a name", R"(("IMAGE" "PNG" ("name" "x.png") NIL NIL "BASE64" 10))", true},
      {"image without Content-ID and without a name", R"(("IMAGE" "PNG" () NIL NIL "BASE64" 10))", false},
      {"application part without a name", R"(("APPLICATION" "OCTET-STREAM" NIL NIL NIL "BASE64" 10))", true},
      {"inline disposition with a file name", R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 10 NIL ("INLINE" ("FILENAME" "a.pdf")) NIL))", true},
      {"inline disposition without a name", R"(("APPLICATION" "PDF" NIL NIL NIL "BASE64" 10 NIL ("INLINE" NIL) NIL))", false},
      {"named inline picture that HTML may show",
       R"((("TEXT" "HTML" NIL NIL NIL "7BIT" 1 1)("IMAGE" "PNG" ("NAME" "a.png") "<i1>" NIL "BASE64" 10 NIL ("INLINE" ("FILENAME" "a.png")) NIL) "RELATED"))",
       false},
      {"named text beside the body",
       R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("TEXT" "PLAIN" ("NAME" "Makefile") NIL NIL "7BIT" 5 1) "MIXED"))", true},
      {"named text that is the body", R"(("TEXT" "PLAIN" ("NAME" "notes.txt") NIL NIL "7BIT" 5 1 NIL ("INLINE" ("FILENAME" "notes.txt")) NIL))",
       false},
      {"message in pieces", R"(("MESSAGE" "PARTIAL" ("ID" "a@x" "NUMBER" "1") NIL NIL "7BIT" 45 NIL NIL NIL NIL))", true},
      {"text in an unknown transfer encoding", R"(("TEXT" "PLAIN" NIL NIL NIL "X-GZIP64" 38 1))", true},
      {"text in a misspelt 7bit", R"(("TEXT" "PLAIN" NIL NIL NIL "7bits" 38 1))", false},
      {"text in quoted-printable with a semicolon", R"(("TEXT" "PLAIN" NIL NIL NIL "QUOTED-PRINTABLE;" 38 1))", false},
      {"meeting invitation beside its text",
       R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("TEXT" "CALENDAR" ("METHOD" "REQUEST") NIL NIL "7BIT" 5 1) "ALTERNATIVE"))", true},
      {"named enriched text that is the body", R"(("TEXT" "ENRICHED" ("NAME" "note.txt") NIL NIL "7BIT" 5 1))", false},
      {"disposition as a bare string", R"(("AUDIO" "OGG" NIL NIL NIL "BASE64" 10 NIL "attachment" NIL))", true},
      {"file inside an enclosed message",
       R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 500 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) (("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("APPLICATION" "ZIP" NIL NIL NIL "BASE64" 10) "MIXED") 20))",
       true},
      {"enclosed message without files, inline, is a file itself",
       R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 50 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 2 1) 3 NIL ("INLINE" NIL) NIL) "MIXED"))",
       true},
      {"digest of enclosed messages",
       R"((("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 50 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 2 1) 3) "DIGEST"))",
       true},
      {"not a structure at all", R"(NIL)", false},
  };
  for (const Row& row : rows) {
    // The structure is wrapped in a FETCH line so the protocol parser builds it. items[1] below is
    // the value that follows the BODYSTRUCTURE name.
    auto parsed = protocol::parse_response("* 1 FETCH (BODYSTRUCTURE " + std::string(row.structure) + ")\r\n");
    ASSERT_TRUE(parsed.has_value()) << row.name;
    EXPECT_EQ(structure_has_file(parsed->data[2].items[1]), row.has_file) << row.name;
  }
}

}  // namespace
}  // namespace quenrift_mail_core::imap
