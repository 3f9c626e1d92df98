/*
 * Tests how the library reads recipients and attachments out of raw mail. Each test builds a
 * message as text, mostly through mixed(), and parses it with mime::parse. It then either compares
 * the Reply-To, To and Cc lists, or judges MIME leaves as files, cleans their names, fetches their
 * bytes back by listed name and size, and writes the list as JSON. Most tests are tables of rows
 * run under SCOPED_TRACE, so a failing case reports its own name. The lookup tests depend on the
 * naming tests, since a file is found again by the exact name the listing gave it.
 */
#include "quenrift/mail/parties.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "text/files.hpp"
#include "text/mime.hpp"

namespace quenrift_mail_core::text {
// gtest finds this PrintTo through argument-dependent lookup in MailFile's namespace, so a failed
// comparison shows the name, type and size instead of a byte dump.
void PrintTo(const MailFile& file, std::ostream* out) {
  *out << "{" << file.filename << ", " << file.content_type << ", " << file.size << "}";
}
}  // namespace quenrift_mail_core::text

namespace text = quenrift_mail_core::text;
namespace mime = quenrift_mail_core::text::mime;
using text::MailFile;
using Strings = std::vector<std::string>;

namespace {

// A multipart/mixed message around the given parts (each "headers\n\nbody").
std::string mixed(const Strings& parts, const std::string& boundary = "b1") {
  std::string out = "From: a@x.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + boundary +
                    "\"\n\n";
  // Each part is followed by a line break that belongs to the next delimiter, so a part's body
  // ends before it: mixed({"X"}) ends in "--b1\nX\n--b1--\n" and the part body is just "X".
  for (const auto& part : parts) out += "--" + boundary + "\n" + part + "\n";
  return out + "--" + boundary + "--\n";
}

// A refused parse is recorded as a failure, but an empty Node is still returned so the calling
// test runs on to its own checks instead of dereferencing an empty optional.
mime::Node parse(const std::string& raw) {
  auto root = mime::parse(raw);
  EXPECT_TRUE(root.has_value());
  return root ? std::move(*root) : mime::Node{};
}

// Parses and lists files in one step; a parse failure shows up through the EXPECT inside parse.
std::vector<MailFile> files_of(const std::string& raw) {
  std::vector<MailFile> files;
  text::collect_files(parse(raw), files);
  return files;
}

// expected is aggregate-initialised as reply_to, to, cc in that order, so a row's {{...}, {}, {}}
// puts addresses in Reply-To only.
struct PartiesRow {
  const char* name;
  std::string raw;
  text::MessageParties expected;
};

TEST(MessageParties, ListsReplyToToAndCc) {
  // The rows pin these rules. Within one field, duplicates are dropped ignoring case, keeping
  // first-seen order. The same address may still stand in two fields. Group syntax is flattened
  // and entries without an at sign are left out. Only the first header of a name counts. Encoded
  // words are decoded only as display names, so an address inside one never becomes a recipient. A
  // broken element loses only itself. Headers of an enclosed message are ignored. Input the parser
  // refuses yields three empty lists.
  const std::vector<PartiesRow> rows = {
      {"capitalised header, repeated address in other case",
       "From: a@x.org\nREPLY-TO: Alice <ALICE@Example.org>, alice@example.ORG, bob@example.org\n\nhi",
       {{"alice@example.org", "bob@example.org"}, {}, {}}},
      {"group members, no display names, entries without at sign left out",
       "From: a@x.org\nTo: Team: One <one@x.org>, two@x.org;, undisclosed, \"Three, Esq.\" <three@x.org>\n\nhi",
       {{}, {"one@x.org", "two@x.org", "three@x.org"}, {}}},
      {"address in To and Cc stands in both",
       "From: a@x.org\nTo: c@x.org, d@x.org\nCc: d@x.org, C@x.org\n\nhi",
       {{}, {"c@x.org", "d@x.org"}, {"d@x.org", "c@x.org"}}},
      {"unparsable To gives an empty To only",
       "From: a@x.org\nTo: \"Unclosed <a@b.c>\nCc: e@x.org\n\nhi", {{}, {}, {"e@x.org"}}},
      {"a broken element costs only itself: a semicolon, a missing comma, an unclosed angle bracket, a stray byte",
       "From: a@x.org\nTo: ann@example.com; bob@example.com\n"
       "Cc: Ann <ann@example.com> bob@example.com, Carol <carol@example.com, dave@example.com, \"Eve\" <eve@example.com>\n"
       "Reply-To: x\x01y, Team: one@x.org, two@x.org <, three@x.org\n\nhi",
       {{"one@x.org", "three@x.org"}, {"ann@example.com", "bob@example.com"},
        {"ann@example.com", "bob@example.com", "dave@example.com", "eve@example.com"}}},
      {"the continuation of a line that is no field never joins the field before it",
       "From: a@x.org\nTo: ann@x.org\nbroken line\n bob@x.org\nCc: c@x.org\n\nhi", {{}, {"ann@x.org"}, {"c@x.org"}}},
      {"a line of blanks inside a fold is part of it",
       "From: a@x.org\r\nTo: ann@x.org,\r\n\t\r\n\tbob@x.org\r\nSubject: s\r\n\r\nhi", {{}, {"ann@x.org", "bob@x.org"}, {}}},
      {"a first field indented by a blank", " To: ann@x.org\nFrom: a@x.org\n\nhi", {{}, {"ann@x.org"}, {}}},
      {"only the first header of a name counts",
       "From: a@x.org\nTo: first@x.org\nTo: second@x.org\n\nhi", {{}, {"first@x.org"}, {}}},
      {"encoded display name with a comma",
       "From: a@x.org\nTo: =?UTF-8?Q?M=C3=BCller=2C_Hans?= <Hans@X.de>, =?utf-8?B?Wm/Dqw==?= <zoe@x.de>\n\nhi",
       {{}, {"hans@x.de", "zoe@x.de"}, {}}},
      {"address inside an encoded display name never becomes a recipient",
       "From: a@x.org\nTo: =?utf-8?Q?Team_<evil@attacker.example>=2C?= <me@example.com>\n"
       "Reply-To: =?utf-8?B?U2VydmljZSA8cGhpc2hAYXR0YWNrZXIuZXhhbXBsZT4sIA==?= <service@bank.example>\n\nhi",
       {{"service@bank.example"}, {"me@example.com"}, {}}},
      {"encoded names holding a colon or a comma keep the whole list",
       "From: a@x.org\nTo: =?utf-8?Q?Re=3A_Team?= <a@x.org>, b@x.org\n"
       "Cc: =?utf-8?B?RG9lLCBKb2huOg==?= <john@x.org>, \"Quoted =?utf-8?Q?x?=\" <q@x.org>\n\nhi",
       {{}, {"a@x.org", "b@x.org"}, {"john@x.org", "q@x.org"}}},
      {"folded header with comments",
       "From: a@x.org\nCc: one@x.org (first),\n\t(second) Two\n <two@x.org>\n\nhi",
       {{}, {}, {"one@x.org", "two@x.org"}}},
      {"8-bit header bytes read as Latin-1", "From: a@x.org\nTo: J\xF6rg <J\xD6RG@x.de>\n\nhi",
       {{}, {"j\xC3\x96rg@x.de"}, {}}},
      {"UTF-8 header bytes kept", "From: a@x.org\nTo: J\xC3\xB6rg <j\xC3\xB6rg@x.de>\n\nhi",
       {{}, {"j\xC3\xB6rg@x.de"}, {}}},
      {"headers of an enclosed message are not the message's",
       mixed({"Content-Type: message/rfc822\n\nFrom: z@x.org\nTo: inner@x.org\n\nhi"}), {}},
      {"empty input is rejected by the parser", "", {}},
      {"first line without a colon is rejected", "Hi Bob,\nTo: a@x.org\n\nhi", {}},
  };
  // Each field is compared on its own so a failure names the field; rows whose expected is {}
  // expect all three lists empty.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parties = text::message_parties(row.raw);
    EXPECT_EQ(parties.reply_to, row.expected.reply_to);
    EXPECT_EQ(parties.to, row.expected.to);
    EXPECT_EQ(parties.cc, row.expected.cc);
  }
}

TEST(MessageParties, HeaderAddressesMatchesNameCaseBlindAndNothingLonger) {
  const std::vector<mime::Header> headers = {
      {"To-Not", "wrong@x.org"}, {"tO", " right@x.org"}, {"To", "later@x.org"}};
  // The header name is compared ignoring case but over its full length: "To-Not" is passed over,
  // "tO" matches and its leading blank is dropped, and the later "To" is ignored because only the
  // first match counts.
  EXPECT_EQ(text::header_addresses(headers, "To"), Strings{"right@x.org"});
  EXPECT_EQ(text::header_addresses(headers, "Cc"), Strings{});
}

// expected is nullopt where the leaf must not count as a file; part is the text of one body part,
// headers then body.
struct FileRow {
  const char* name;
  std::string part;  // headers, blank line, body
  std::optional<MailFile> expected;
};

TEST(FilePart, DecidesWhichLeavesAreFiles) {
  // The rows fix when a leaf is a file. An attachment disposition always makes one. A name makes
  // one even when marked inline or given an unknown disposition type. Without a name, inline,
  // text, audio and pictures are not files, but application parts and message pieces are. A
  // generated name keeps only the letters of the subtype, at most eight: "vnd.ms-excel" gives
  // "attachment.vndmsexc" and "octet-stream" gives "attachment.octetstr". Sizes count decoded
  // bytes: twelve base64 characters give 9, and "JVBE!!Rg==" read without the stray characters
  // gives 4.
  const std::vector<FileRow> rows = {
      {"nameless pdf attachment", "Content-Type: application/pdf\nContent-Disposition: attachment\n\n%PDF",
       MailFile{"attachment.pdf", "application/pdf", 4}},
      {"nameless octet-stream attachment",
       "Content-Type: application/octet-stream\nContent-Disposition: attachment\n\nxy",
       MailFile{"attachment.octetstr", "application/octet-stream", 2}},
      {"nameless spreadsheet attachment",
       "Content-Type: application/vnd.ms-excel\nContent-Disposition: ATTACHMENT;\n\nxy",
       MailFile{"attachment.vndmsexc", "application/vnd.ms-excel", 2}},
      {"a named part marked inline is a file",
       "Content-Type: application/pdf\nContent-Disposition:   INLINE; filename=\"a.pdf\"\n\nxy",
       MailFile{"a.pdf", "application/pdf", 2}},
      {"an unnamed one is not", "Content-Type: application/pdf\nContent-Disposition: inline\n\nxy", std::nullopt},
      {"inline-ish word also counts as inline", "Content-Type: application/pdf\nContent-Disposition: inlined\n\nxy",
       std::nullopt},
      {"named text beside the body", "Content-Type: text/plain; name=\"notes.txt\"\n\nhello",
       MailFile{"notes.txt", "text/plain", 5}},
      {"unnamed text", "Content-Type: text/plain\nContent-Disposition: inline\n\nhello", std::nullopt},
      {"named picture marked inline, no HTML shows it",
       "Content-Type: image/png\nContent-ID: <logo@x>\nContent-Disposition: inline; filename=logo.png\n\npng",
       MailFile{"logo.png", "image/png", 3}},
      {"one piece of a message sent in pieces", "Content-Type: message/partial; id=\"a@x\"; number=2\n\npart",
       MailFile{"attachment.partial", "message/partial", 4}},
      {"unknown transfer encoding makes an octet stream",
       "Content-Type: text/plain; name=\"notes.gz\"\nContent-Transfer-Encoding: x-gzip64\n\nH4sI",
       MailFile{"notes.gz", "application/octet-stream", 4}},
      {"named text attachment", "Content-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: attachment\n\nhello",
       MailFile{"notes.txt", "text/plain", 5}},
      {"image with Content-ID is inline",
       "Content-Type: image/png; name=\"logo.png\"\nContent-ID: <logo@x>\n\npng", std::nullopt},
      {"named image without Content-ID",
       "Content-Type: IMAGE/PNG; name=\"logo.png\"\n\npng", MailFile{"logo.png", "image/png", 3}},
      {"nameless image without Content-ID", "Content-Type: image/png\n\npng", std::nullopt},
      {"image with Content-ID but an attachment disposition",
       "Content-Type: image/png\nContent-ID: <logo@x>\nContent-Disposition: attachment; filename=logo.png\n\npng",
       MailFile{"logo.png", "image/png", 3}},
      {"nameless application part without disposition", "Content-Type: application/zip\n\nPK",
       MailFile{"attachment.zip", "application/zip", 2}},
      {"unknown disposition type with a name",
       "Content-Type: audio/ogg\nContent-Disposition: form-data; filename=\"v.ogg\"\n\nogg",
       MailFile{"v.ogg", "audio/ogg", 3}},
      {"nameless audio is not a file", "Content-Type: audio/ogg\n\nogg", std::nullopt},
      {"filename decides even when it cleans to nothing",
       "Content-Type: application/pdf; name=\"real.pdf\"\nContent-Disposition: attachment; filename=\"dir/\"\n\nx",
       MailFile{"attachment.pdf", "application/pdf", 1}},
      {"Content-Type name as the fallback",
       "Content-Type: application/pdf; name=\"fallback.pdf\"\nContent-Disposition: attachment\n\nx",
       MailFile{"fallback.pdf", "application/pdf", 1}},
      {"encoded-word file name",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"=?utf-8?q?R=C3=A9sum=C3=A9.pdf?=\"\n\nx",
       MailFile{"R\xC3\xA9sum\xC3\xA9.pdf", "application/pdf", 1}},
      {"continued and charset-tagged file name",
       "Content-Type: application/pdf\nContent-Disposition: attachment;\n filename*0*=utf-8''R%C3%A9sum;\n "
       "filename*1*=%C3%A9.pdf\n\nx",
       MailFile{"R\xC3\xA9sum\xC3\xA9.pdf", "application/pdf", 1}},
      {"path in the file name",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"../../etc/passwd\"\n\nx",
       MailFile{"passwd", "application/pdf", 1}},
      {"base64 body counted after decoding",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n"
       "Content-Transfer-Encoding: base64\n\nJVBERi0x\nLjQK\n",
       MailFile{"a.pdf", "application/pdf", 9}},
      {"stray characters in a base64 body are skipped",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n"
       "Content-Transfer-Encoding: base64\n\nJVBE!!Rg==\n",
       MailFile{"a.pdf", "application/pdf", 4}},
      {"attached message is named after its subject",
       "Content-Type: message/rfc822\nContent-Disposition: attachment\n\nSubject: x\n\nhi",
       MailFile{"x.eml", "message/rfc822", 14}},
      {"forwarded message without disposition", "Content-Type: message/rfc822\n\nSubject: x\n\nhi",
       MailFile{"x.eml", "message/rfc822", 14}},
      {"inline forwarded message is a file too",
       "Content-Type: message/rfc822\nContent-Disposition: inline\n\nSubject: x\n\nhi",
       MailFile{"x.eml", "message/rfc822", 14}},
      {"forwarded message named by its sender", "Content-Type: message/rfc822; name=\"fw.eml\"\n\nSubject: x\n\nhi",
       MailFile{"fw.eml", "message/rfc822", 14}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each part becomes the single child of a multipart root, so file_part judges a leaf. A failed
    // ASSERT returns from the whole test, so the rows after it are skipped.
    const auto root = parse(mixed({row.part}));
    ASSERT_EQ(root.children.size(), 1u);
    // For message/rfc822 the size is the whole enclosed text, 14 for "Subject: x\n\nhi" (10 + 2 +
    // 2 bytes), and without a name the file is called after its Subject plus ".eml".
    EXPECT_EQ(text::file_part(root.children[0]), row.expected);
  }
}

TEST(FilePart, ContainersAreNotFiles) {
  const auto root = parse(mixed({"Content-Type: application/pdf\nContent-Disposition: attachment\n\nx"}));
  // The root holds an attachment, but the root itself is a container, and only leaves are judged.
  EXPECT_EQ(text::file_part(root), std::nullopt);
}

TEST(CollectFiles, ListsLeavesDepthFirstAndEnclosedMessagesWithTheirFiles) {
  const std::string related =
      "Content-Type: multipart/related; boundary=\"r\"\n\n"
      "--r\nContent-Type: text/html\n\n<img src=\"cid:logo@x\">\n"
      "--r\nContent-Type: image/png; name=logo.png\nContent-ID: <logo@x>\n\npng\n"
      "--r--";
  const std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"a\"\n\n"
      "--a\nContent-Type: text/plain\n\nhello\n"
      "--a\n" + related + "\n--a--";
  const std::string forwarded =
      "Content-Type: message/rfc822\nContent-Disposition: attachment; filename=fwd.eml\n\n" +
      mixed({"Content-Type: application/pdf\nContent-Disposition: attachment; filename=inner.pdf\n\nx"}, "inner");
  // A multipart inside the root; its zip must land between a.pdf and the enclosed message, which
  // shows that containers are walked in place, depth first.
  const std::string nested = "Content-Type: multipart/mixed; boundary=\"n\"\n\n"
                             "--n\nContent-Type: application/zip\nContent-Disposition: attachment; filename=b.zip\n\nPK\n"
                             "--n--";
  const auto files = files_of(mixed({
      alternative,
      "Content-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n\n%PDF",
      nested,
      forwarded,
      "Content-Type: image/jpeg\nContent-Disposition: attachment\n\njpg",
  }));
  // Five files, not seven: the plain body in the alternative part is left out, and so is the logo
  // that the HTML shows through its cid: reference.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0], (MailFile{"a.pdf", "application/pdf", 4}));
  EXPECT_EQ(files[1], (MailFile{"b.zip", "application/zip", 2}));
  // The enclosed message is listed first, and the files found inside it follow it directly as
  // files[3].
  EXPECT_EQ(files[2].filename, "fwd.eml");
  EXPECT_EQ(files[2].content_type, "message/rfc822");
  EXPECT_EQ(files[3], (MailFile{"inner.pdf", "application/pdf", 1}));  // the enclosed message's own file
  EXPECT_EQ(files[4], (MailFile{"attachment.jpeg", "image/jpeg", 3}));
}

// What the reader shows is no file: the body (also a named one), and pictures its HTML shows; every other
// named part is.
TEST(CollectFiles, PartsTheReaderShowsAreNotListed) {
  // The only part of a single-part message is its body, so even a named text part is not listed.
  EXPECT_TRUE(files_of("Content-Type: text/plain; name=\"notes.txt\"\n\nthe only text").empty());
  // An HTML part that is the message's only text is the body too, despite its inline filename.
  EXPECT_TRUE(files_of(mixed({"Content-Type: text/html; name=page.html\nContent-Disposition: inline; filename=page.html\n\n<p>x</p>"}))
                  .empty());
  // file_part alone lists a named picture marked inline, but collect_files also drops one whose
  // Content-ID the HTML references: shown.png goes, and unused.png, which nothing references,
  // stays.
  const std::string related =
      "Content-Type: multipart/related; boundary=\"r\"\n\n"
      "--r\nContent-Type: text/html\n\n<img src=\"cid:shown@x\">\n"
      "--r\nContent-Type: image/png\nContent-ID: <shown@x>\nContent-Disposition: inline; filename=shown.png\n\npng\n"
      "--r\nContent-Type: image/png\nContent-ID: <unused@x>\nContent-Disposition: inline; filename=unused.png\n\npng\n"
      "--r--";
  // The related part's HTML is the body, so the named text part after it is an extra file:
  // Makefile with the 4 bytes of "all:".
  const auto files = files_of(mixed({related, "Content-Type: text/plain; name=Makefile\n\nall:"}));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename, "unused.png");
  EXPECT_EQ(files[1], (MailFile{"Makefile", "text/plain", 4}));
}

TEST(CollectFiles, SinglePartMessageIsItsOwnLeaf) {
  // With no multipart, the root itself is the leaf that gets judged.
  EXPECT_EQ(files_of("Content-Type: application/pdf; name=only.pdf\n\n%PDF"),
            (std::vector<MailFile>{{"only.pdf", "application/pdf", 4}}));
  // No Content-Type makes the part plain text with no name, so it is the body and nothing is
  // listed.
  EXPECT_TRUE(files_of("Subject: plain\n\nJust text.").empty());
}

struct NameRow {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(FileName, CleansNames) {
  // The rows set the rules. Blanks and quotes are trimmed together at both ends before the path is
  // cut at the last slash or backslash, and nothing is trimmed after the cut. Control, directional
  // and zero-width characters are removed. Any run of white space becomes one space, so 100 blanks
  // before ".sh" shrink to one. Invalid UTF-8 becomes U+FFFD.
  const std::vector<NameRow> rows = {
      {"plain", "report.pdf", "report.pdf"},
      {"white space and quotes trimmed together", " \" \"report.pdf\" \t", "report.pdf"},
      {"quoted Windows path", "\"C:\\Users\\bob\\report.pdf\"", "report.pdf"},
      {"Unix path", "/home/bob/report.pdf", "report.pdf"},
      {"trailing separator leaves nothing", "folder/", ""},
      {"control characters removed", "re\x01po\tr\x7Ft\xC2\x85.pdf", "report.pdf"},
      {"inner space and quote kept", "my \"best\" file.pdf", "my \"best\" file.pdf"},
      {"not trimmed after the path cut", "dir/ \"x.pdf", " \"x.pdf"},
      {"non-breaking space is white space", "\xC2\xA0name.pdf\xC2\xA0", "name.pdf"},
      {"invalid UTF-8 becomes U+FFFD", "a\xFF.pdf", "a\xEF\xBF\xBD.pdf"},
      {"empty", "", ""},
      // Names that would show something else than they are.
      {"right-to-left override", "invoice\u202Efdp.desktop", "invoicefdp.desktop"},
      {"embeddings and isolates", "\u202Ain\u202C\u2066voice\u2069\u202B.pdf\u202D", "invoice.pdf"},
      {"zero-width, directional marks and byte-order mark", "\uFEFFre\u200Bpo\u200Crt\u200D\u200E.pdf\u200F",
       "report.pdf"},
      {"invisible characters shield no blank from the trim", "\u200B report.pdf \uFEFF", "report.pdf"},
      {"padding before a second extension", "report.pdf" + std::string(100, ' ') + ".sh", "report.pdf .sh"},
      {"a run of any white space, controls inside it", "a \u3000\t\xC2\xA0 b.pdf", "a b.pdf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string cleaned = text::file_name(row.input);
    EXPECT_EQ(cleaned, row.expected);
    // A cleaned name can begin with a blank, as "dir/ \"x.pdf" gives " \"x.pdf", and a second pass
    // would trim it, so only names that don't start with a blank must clean to themselves.
    if (!cleaned.starts_with(' ')) EXPECT_EQ(text::file_name(cleaned), cleaned);
  }
}

TEST(FileName, KeepsAtMost120Characters) {
  const std::string long_ascii(200, 'a');
  // The limit counts characters, not bytes: 200 'a' keep 120.
  EXPECT_EQ(text::file_name(long_ascii), std::string(120, 'a'));
  std::string long_accented;
  for (int i = 0; i < 200; ++i) long_accented += "\xC3\xA9";
  EXPECT_EQ(text::file_name(long_accented).size(), 240u);  // 120 characters of two bytes each

  // A long name is cut from its stem; an extension of up to 16 characters (the dot included) survives.
  const std::vector<NameRow> rows = {
      {"pdf kept", std::string(200, 'r') + ".pdf", std::string(116, 'r') + ".pdf"},
      {"accented stem cut at a character", long_accented + ".pdf",
       [] { std::string s; for (int i = 0; i < 116; ++i) s += "\xC3\xA9"; return s + ".pdf"; }()},
      {"sixteen-character extension kept", std::string(200, 'x') + ".abcdefghijklmno",
       std::string(104, 'x') + ".abcdefghijklmno"},
      {"longer tail is no extension", std::string(200, 'x') + ".abcdefghijklmnop", std::string(120, 'x')},
      {"tail with a blank is no extension", std::string(200, 'x') + ". see you", std::string(120, 'x')},
      {"dot first is no extension", "." + std::string(200, 'x'), "." + std::string(119, 'x')},
      {"exactly 120 untouched", std::string(116, 'a') + ".pdf", std::string(116, 'a') + ".pdf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string cut = text::file_name(row.input);
    EXPECT_EQ(cut, row.expected);
    // Cutting must be stable: a name already within the limit, extension included, is returned as
    // it is.
    EXPECT_EQ(text::file_name(cut), cut);  // a listed name cleans to itself
  }
}

// Starts from an empty result, because find_file_bytes leaves a result that is already filled
// alone.
std::optional<std::string> find(const mime::Node& root, std::string_view name, std::uint64_t size) {
  std::optional<std::string> result;
  text::find_file_bytes(root, name, size, result);
  return result;
}

TEST(FindFileBytes, FindsTheListedFile) {
  // Three parts share the name same.pdf, one with an empty body; one has a name that cleans to a
  // leading blank and quote; one has a generated name; one has base64 that decodes to nothing
  // usable.
  const auto root = parse(mixed({
      "Content-Type: application/pdf\nContent-Disposition: attachment; filename=same.pdf\n\n",
      "Content-Type: application/pdf\nContent-Disposition: attachment; filename=same.pdf\n\nfirst",
      "Content-Type: application/pdf\nContent-Disposition: attachment; filename=same.pdf\n\nsecond!",
      "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"dir/ \\\"odd.pdf\"\n\nodd",
      "Content-Type: application/pdf\nContent-Disposition: attachment\n\ngen",
      "Content-Type: application/pdf\nContent-Disposition: attachment; filename=bad.pdf\n"
      "Content-Transfer-Encoding: base64\n\n!!!!\n",
  }));
  // Bodies end at the line break before the boundary, which belongs to the boundary.
  EXPECT_EQ(find(root, "same.pdf", 0), "first");
  // A nonzero size picks the same-named file of exactly that many bytes; with size 0 the empty
  // first same.pdf is passed over and "first" is found.
  EXPECT_EQ(find(root, "same.pdf", 7), "second!");
  // A size that no same-named file has finds nothing, and the name is compared with its case kept.
  EXPECT_EQ(find(root, "same.pdf", 3), std::nullopt);
  EXPECT_EQ(find(root, "Same.pdf", 0), std::nullopt);
  // A generated name finds its file the same way as a given one, and a body that cannot be decoded
  // is never returned.
  EXPECT_EQ(find(root, "attachment.pdf", 0), "gen");
  EXPECT_EQ(find(root, "bad.pdf", 0), std::nullopt);
  EXPECT_EQ(find(root, "missing.pdf", 0), std::nullopt);

  // The listed name (which may start with a blank and a quote) finds its file, and so does the name
  // cleaned once more.
  std::vector<MailFile> files;
  text::collect_files(root, files);
  ASSERT_EQ(files.size(), 6u);
  // files[3] is listed as " \"odd.pdf"; both that name and its re-cleaned form "\"odd.pdf" must
  // reach the same bytes.
  EXPECT_EQ(find(root, files[3].filename, 0), "odd");
  EXPECT_EQ(find(root, text::file_name(files[3].filename), 0), "odd");
}

TEST(FindFileBytes, LeavesAnExistingResultAlone) {
  const auto root = parse(mixed({"Content-Type: application/pdf\nContent-Disposition: attachment\n\nx"}));
  std::optional<std::string> result = "kept";
  // The part matches, but result already holds a value, so nothing is written.
  text::find_file_bytes(root, "attachment.pdf", 0, result);
  EXPECT_EQ(result, "kept");
}

TEST(FindFileBytes, RefusesBodiesOverTheLimit) {
  // One byte over max_file_bytes; parse is expected to accept such a body so the lookup can refuse
  // it.
  const std::string big(text::max_file_bytes + 1, 'a');
  const auto root = parse(mixed({
      "Content-Type: application/pdf\nContent-Disposition: attachment; filename=big.pdf\n\n" + big,
      "Content-Type: application/pdf\nContent-Disposition: attachment; filename=big.pdf\n\nsmall",
  }));
  // The oversized first match is skipped and the search goes on to the next same-named file.
  EXPECT_EQ(find(root, "big.pdf", 0), "small");

  // As much as the program sends in one message comes back; one byte more is reported as too large.
  const std::string sendable(20'971'520, 'b');
  const auto limits = parse(mixed({
      "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=twenty.bin\n\n" + sendable,
      "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=over.bin\n\n" + big,
  }));
  for (const auto& [name, found] : {std::pair{"twenty.bin", true}, std::pair{"over.bin", false}}) {
    std::optional<std::string> result;
    bool too_large = false;
    // The optional too_large flag tells a refused oversized match apart from a file that is simply
    // absent; both leave result empty.
    text::find_file_bytes(limits, name, 0, result, &too_large);
    EXPECT_EQ(result.has_value(), found) << name;
    EXPECT_EQ(too_large, !found) << name;
  }
}

TEST(FilesJson, WritesTheStoredShape) {
  // An empty list still writes a JSON array, never an empty string.
  EXPECT_EQ(text::files_json({}), "[]");
  EXPECT_EQ(text::files_json({{"a.pdf", "application/pdf", 12}}),
            R"([{"filename":"a.pdf","contentType":"application/pdf","size":12}])");
  // Quotes and backslashes in names are escaped, UTF-8 bytes are written unescaped, and size takes
  // the full 64-bit range without rounding.
  EXPECT_EQ(text::files_json({{"say \"hi\"\\.txt", "text/plain", 0}, {"R\xC3\xA9sum\xC3\xA9.pdf", "x/y", 18446744073709551615u}}),
            "[{\"filename\":\"say \\\"hi\\\"\\\\.txt\",\"contentType\":\"text/plain\",\"size\":0},"
            "{\"filename\":\"R\xC3\xA9sum\xC3\xA9.pdf\",\"contentType\":\"x/y\",\"size\":18446744073709551615}]");
}

}  // namespace
