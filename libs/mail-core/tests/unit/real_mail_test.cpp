// Messages as people really send them: forwarded messages, digests, broken bodies and headers. Each row is
// a small message that once left the reader empty or showed its raw structure.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quenrift/mail/parties.hpp"
#include "quenrift/mail/render.hpp"
#include "quenrift/mail/text.hpp"
#include "real_mail_shapes.hpp"
#include "text/files.hpp"
#include "text/mime.hpp"

namespace text = quenrift_mail_core::text;
namespace mime = quenrift_mail_core::text::mime;
using text::MailFile;

namespace {

// Parses the raw message and lists its files. A message the parser refuses gives an empty list,
// the same as a message without files.
std::vector<MailFile> files_of(const std::string& raw) {
  std::vector<MailFile> files;
  // collect_files appends into the vector passed to it, starting from the parsed root.
  if (const auto root = mime::parse(raw)) text::collect_files(*root, files);
  return files;
}

// Keeps the order collect_files produced, so row comparisons check order as well as names.
std::vector<std::string> names_of(const std::vector<MailFile>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename);
  return names;
}

// One message with the text extract_text should give and the file names collect_files should list,
// in order; an empty list means no files.
struct BodyRow {
  const char* name;
  std::string raw;
  std::string text;                // what extract_text gives
  std::vector<std::string> files;  // names collect_files lists
};

TEST(RealMail, BrokenBodiesAndHeadersStillRead) {
  // A stray line inside base64 is skipped and the decoded pieces join with no break between them.
  // A Content-Type without a subtype still has its charset applied, so the 8-bit byte comes out as
  // a two-byte UTF-8 sequence. A transfer encoding written with a trailing semicolon is still
  // recognised, and a Content-Type that is markup falls back to plain text.
  const std::vector<BodyRow> rows = {
      {"base64 text body with one stray line",
       "From: a@x.org\nSubject: s\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
       "SGVsbG8gd29ybGQh\n%%%%\nSGVsbG8gYWdhaW4h\n",
       "Hello world!Hello again!",
       {}},
      {"Content-Type without a subtype, with its charset",
       "From: a@x.org\nSubject: s\nContent-Type: text; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\nCaf\xE9\n",
       "Caf\xC3\xA9",
       {}},
      {"a single part in quoted-printable written with a semicolon",
       "From: a@x.org\nSubject: s\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: Quoted-Printable;\n\n"
       "Caf=C3=A9 at noon.\n",
       "Caf\xC3\xA9 at noon.",
       {}},
      {"Content-Type that is markup",
       "From: a@x.org\nSubject: s\nContent-Type: <html>\n\nplain words\n", "plain words", {}},
      {"invalid Content-Type of a part inside a multipart",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text; charset=us-ascii\n\n"
       "part text\n--b--\n",
       "part text",
       {}},
      {"text type carrying a boundary that delimits its body",
       "From: a@x.org\nMIME-Version: 1.0\nContent-Type: text/html; boundary=\"--96\"\n\n----96\nContent-Type: text/html;\n"
       "Content-Transfer-Encoding: 7Bit\n\n<p>inside</p>\n\n----96--\n",
       "inside",
       {}},
      {"text type carrying a boundary over two alternatives shows the body once",
       "From: a@x.org\nContent-Type: text/html; boundary=\"alt\"\n\n--alt\nContent-Type: text/plain\n\nfoo\n"
       "--alt\nContent-Type: text/html\n\n<p>foo</p>\n--alt--\n",
       "foo",
       {}},
      {"second Content-Type header hiding the multipart",
       "From: a@x.org\nContent-Type: multipart/alternative; boundary=\"alt\"\nContent-type: text/plain\n\n"
       "This is a multi-part message in MIME format.\n\n--alt\nContent-Type: text/plain\n\nfoo\n\n--alt\n"
       "Content-Type: text/html\n\n<p>foo</p>\n\n--alt--\n",
       "foo",
       {}},
      {"forwarded message saved with its mailbox envelope line",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822; name=\"F.eml\"\n\n"
       "From bob@x.org Tue May 10 11:28:07 2005\nFrom: bob@x.org\nSubject: Another PDF\n\ninner words\n--b--\n",
       "From: bob@x.org\nSubject: Another PDF\n\ninner words",
       {"F.eml"}},
      {"long attachment name keeps its extension",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nsee file\n--b\n"
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"" + std::string(200, 'n') +
           ".pdf\"\n\n%PDF\n--b--\n",
       "see file",
       {std::string(116, 'n') + ".pdf"}},
  };
  // A text type that carries a boundary is read as a multipart, and an alternative pair gives its
  // text once. A later text/plain header does not hide the multipart type, so the parts are read
  // and the preamble stays out of the text. The mailbox envelope line of an enclosed message is
  // dropped from its heading. The 200-character attachment name is cut to 116 characters plus its
  // extension, 120 in all.
  for (const auto& row : rows) {
    // Labels both expectations below with the row name, since either can fail on its own.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::extract_text(row.raw), row.text);
    EXPECT_EQ(names_of(files_of(row.raw)), row.files);
  }
}

// A node's shape as "type[child,child]"; an enclosed message as "type{its shape}".
std::string shape(const mime::Node& node) {
  // Builds the shape string recursively; a mixed message holding a digest with one entry gives
  // multipart/mixed[multipart/digest[message/rfc822{text/plain}]].
  std::string out = node.content_type;
  // Only the first enclosed message is printed, inside braces and before any children.
  if (!node.enclosed.empty()) out += "{" + shape(node.enclosed[0]) + "}";
  // A leaf prints its type alone, with no brackets.
  if (node.children.empty()) return out;
  out += "[";
  for (std::size_t i = 0; i < node.children.size(); ++i) out += (i > 0 ? "," : "") + shape(node.children[i]);
  return out + "]";
}

// One message with the tree shape its parse must give and the text extract_text must give.
struct HeaderEndRow {
  const char* name;
  std::string raw;
  std::string shape;
  std::string text;
};

TEST(RealMail, HeaderBlocksWithoutTheirBlankLine) {
  // Rows cover header blocks that end at a boundary, at body text, at a line of blanks or at the
  // end of the input, and blocks whose stray non-field lines are passed over because fields follow
  // them. A digest entry with no headers of its own becomes an enclosed message. A body line
  // shaped like a field is read as a header, so that part has no text and only the second part
  // shows.
  const std::vector<HeaderEndRow> rows = {
      {"message headers followed directly by the first boundary, part headers by their body",
       "From: a@x.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n--b\nContent-Type: text/plain\n"
       "Hello part one\n--b\nContent-Type: application/pdf; name=a.pdf\n\n%PDF\n--b--\n",
       "multipart/mixed[text/plain,application/pdf]", "Hello part one"},
      {"part headers followed directly by the next boundary, then by a body",
       "From: a@x.org\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n--b\r\n"
       "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n<p>Caf=C3=A9</p>\r\n--b--\r\n",
       "multipart/alternative[text/plain,text/html]", "Caf\xC3\xA9"},
      {"single part: headers run into the body with no blank line at all",
       "From: a@x.org\nSubject: s\nContent-Type: text/plain\nHello there\nsecond line\n", "text/plain",
       "Hello there\nsecond line"},
      {"headers run into the body, an empty line comes later",
       "From: a@x.org\nSubject: hi\nHello Bob,\nsee below.\n\nSecond paragraph.\n", "text/plain",
       "Hello Bob,\nsee below.\n\nSecond paragraph."},
      {"a line of blanks where the header block ends",
       "From: a@x.org\nSubject: hi\n   \nHello Bob,\nthanks.\n\nBye\n", "text/plain", "Hello Bob,\nthanks.\n\nBye"},
      {"a line of blanks inside the block, a field after it",
       "From: a@x.org\n \nContent-Type: text/html\n\n<p>hi</p>\n", "text/html", "hi"},
      {"part headers run into the body, an empty line later",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\nHello part,\n\nmore\n--b--\n",
       "multipart/mixed[text/plain]", "Hello part,\n\nmore"},
      {"a first field indented by a blank, in the message and in a part",
       " From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\n Content-Type: text/html\n\n<p>in part</p>\n--b--\n",
       "multipart/mixed[text/html]", "in part"},
      {"a line that is no field inside a message's headers goes with its continuation, the fields after it count",
       "From: a@x.org\nX-Diag: 1;a\nQmFzZTY0\n continued\nContent-Type: multipart/mixed; boundary=b\n\n"
       "--b\nContent-Type: text/plain\n\nbody\n--b--\n",
       "multipart/mixed[text/plain]", "body"},
      {"field names with a blank or an 8-bit byte",
       "From: a@x.org\nX-Odd name: 1\nInval\xECd: 2\nContent-Type: text/plain; charset=utf-8\n"
       "Content-Transfer-Encoding: quoted-printable\n\nCaf=C3=A9\n",
       "text/plain", "Caf\xC3\xA9"},
      {"white-space-only lines before the first field",
       "   \n\t\nFrom: a@x.org\nContent-Type: text/html\n\n<p>hi</p>\n", "text/html", "hi"},
      {"a message's headers with a line that is no field, then its first boundary",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\nbroken fold\n--b\nContent-Type: text/plain\n\nbody\n--b--\n",
       "multipart/mixed[text/plain]", "body"},
      {"nested multipart, and a digest entry whose headers run into its body",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/digest; boundary=d\n"
       "--d\n\nFrom: one@x.org\nSubject: One\nfirst entry\n--d--\n--o--\n",
       "multipart/mixed[multipart/digest[message/rfc822{text/plain}]]", "From: one@x.org\nSubject: One\n\nfirst entry"},
      {"a body line that looks like a header stays a header (nothing tells them apart)",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\nNote: see below\n"
       "--b\nContent-Type: text/plain\n\nsecond\n--b--\n",
       "multipart/mixed[text/plain,text/plain]", "second"},
      {"a message saved with its mailbox envelope line, headers running into the body",
       "From bob@x.org Tue May 10 11:28:07 2005\nFrom: a@x.org\nSubject: hi\nHello Bob,\nsee below.\n\nSecond paragraph.\n",
       "text/plain", "Hello Bob,\nsee below.\n\nSecond paragraph."},
      {"the message's headers end the input on a line without a line break",
       "From: a@x.org\nSubject: hi\nHello", "text/plain", "Hello"},
      {"a part's headers end the input on a line without a line break",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nfirst\n--b\n"
       "Content-Type: text/plain\nHello",
       "multipart/mixed[text/plain,text/plain]", "first\n\nHello"},
      {"an enclosed message's part headers run into it: the enclosed message starts there, read as it stands",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\nJunk line\n\n"
       "From: c@x.org\nSubject: inner\nHello\n\nx\n--b--\n",
       "multipart/mixed[message/rfc822{text/plain}]", "Junk line\n\nFrom: c@x.org\nSubject: inner\nHello\n\nx"},
      {"proper blank lines are left alone",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n--b looks like\n"
       "--b\n\nsecond\n--b--\n",
       "multipart/mixed[text/plain,text/plain]", "--b looks like"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto root = mime::parse(row.raw);
    // ASSERT stops the test at the first refused row, so shape never reads an empty result.
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(shape(*root), row.shape);
    EXPECT_EQ(text::extract_text(row.raw), row.text);
  }
  // A first line that is no header is still refused, blank lines or not.
  EXPECT_FALSE(mime::parse("Hi Bob,\nContent-Type: text/plain\nThanks\n").has_value());
}

// Each shape as the reader gets it: text, HTML, reply addresses and files (every listed file fetchable by
// its listed name and size). The list lines are checked through a real server in the peer tests.
TEST(RealMail, ShapesReadAsSentAndListTheirFiles) {
  // Each shape carries its raw message, the expected text, HTML fragments that must and must not
  // appear, the recipients and the file names.
  for (const auto& shape : quenrift_test::real_mail_shapes()) {
    SCOPED_TRACE(shape.subject);
    // render_body gives both the text and the HTML the reader shows for one message.
    const auto rendered = text::render_body(shape.raw);
    EXPECT_EQ(rendered.text, shape.text);
    for (const auto& piece : shape.html_has) EXPECT_NE(rendered.html.find(piece), std::string::npos) << rendered.html;
    for (const auto& piece : shape.html_lacks) EXPECT_EQ(rendered.html.find(piece), std::string::npos) << rendered.html;
    EXPECT_EQ(text::message_parties(shape.raw).to, shape.to);
    const auto files = files_of(shape.raw);
    EXPECT_EQ(names_of(files), shape.files);
    const auto root = mime::parse(shape.raw);
    EXPECT_TRUE(root.has_value());
    // Iterating an empty list when parsing failed keeps *root from being read; the failed
    // EXPECT_TRUE above already records the problem without stopping the loop.
    for (const auto& file : root ? files : std::vector<MailFile>{}) {
      std::optional<std::string> bytes;
      // find_file_bytes looks the file up by its listed name and size and fills bytes on a match;
      // an unset optional means the file could not be fetched.
      text::find_file_bytes(*root, file.filename, file.size, bytes);
      EXPECT_TRUE(bytes.has_value()) << file.filename;
    }
  }
}

// A whole message reused as an enclosed message; its heading keeps the From, Subject and Date
// fields.
const std::string kLunch =
    "From: Bob <bob@x.org>\nSubject: Lunch plans\nDate: Tue, 1 Jul 2025 10:00:00 +0200\n\nNoon at the usual place?\n";
// The heading extract_text prints above an enclosed message's body: its fields as written, then
// one blank line.
const std::string kLunchHeading =
    "From: Bob <bob@x.org>\nSubject: Lunch plans\nDate: Tue, 1 Jul 2025 10:00:00 +0200\n\n";

TEST(RealMail, EnclosedMessagesAreReadAndListed) {
  // An enclosed message is listed as a file named after its subject plus .eml, with a slash turned
  // into a hyphen and message.eml when there is no subject; its own files follow it. Beside a text
  // body only that text is shown, while alone or in a digest each enclosed message is shown under
  // its heading, separated by a blank line. message/news and a digest entry with an unreadable
  // type count as enclosed messages too.
  const std::vector<BodyRow> rows = {
      {"body is one enclosed message",
       "From: a@x.org\nSubject: Fwd: Lunch plans\nMIME-Version: 1.0\nContent-Type: message/rfc822\n\n" + kLunch,
       kLunchHeading + "Noon at the usual place?",
       {"Lunch plans.eml"}},
      {"forward as attachment without text of its own",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n"
       "Content-Disposition: attachment\n\n" + kLunch + "--b--\n",
       kLunchHeading + "Noon at the usual place?",
       {"Lunch plans.eml"}},
      {"digest: every message under its heading",
       "From: list@x.org\nContent-Type: multipart/digest; boundary=d\n\n--d\n\nFrom: one@x.org\nSubject: One\n\nfirst\n"
       "--d\n\nFrom: two@x.org\nSubject: Two\n\nsecond\n--d--\n",
       "From: one@x.org\nSubject: One\n\nfirst\n\nFrom: two@x.org\nSubject: Two\n\nsecond",
       {"One.eml", "Two.eml"}},
      {"enclosed message beside a text body: listed with its own files",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nSee below.\n--b\n"
       "Content-Type: message/rfc822\n\nSubject: Invoice 7/2025\nContent-Type: multipart/mixed; boundary=i\n\n"
       "--i\nContent-Type: text/plain\n\nAttached.\n--i\nContent-Type: application/pdf; name=inv.pdf\n\n%PDF\n--i--\n"
       "--b--\n",
       "See below.",
       {"Invoice 7-2025.eml", "inv.pdf"}},
      {"enclosed message without a subject gets a fixed name",
       "From: a@x.org\nContent-Type: message/rfc822\n\nFrom: c@x.org\n\nno subject here\n",
       "From: c@x.org\n\nno subject here",
       {"message.eml"}},
      {"enclosed message sent in base64",
       "From: a@x.org\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n"
       "U3ViamVjdDogSW5uZXIKCkhlbGxvIGlubmVyCg==\n",
       "Subject: Inner\n\nHello inner",
       {"Inner.eml"}},
      {"message/news and a digest entry with an unreadable type are enclosed messages too",
       "From: a@x.org\nContent-Type: multipart/digest; boundary=d\n\n--d\nContent-Type: message/news\n\n"
       "Subject: N\n\nnews body\n--d\nContent-Type: mReturn-Path: <x@y>\n\nSubject: Odd\n\nodd body\n--d--\n",
       "Subject: N\n\nnews body\n\nSubject: Odd\n\nodd body",
       {"N.eml", "Odd.eml"}},
      {"enclosed message whose own body is an enclosed message",
       "From: a@x.org\nContent-Type: message/rfc822\n\nSubject: Outer fwd\nContent-Type: message/rfc822\n\n" + kLunch,
       "Subject: Outer fwd\n\n" + kLunchHeading + "Noon at the usual place?",
       {"Outer fwd.eml", "Lunch plans.eml"}},
  };
  // Each row is parsed again for the fetch check, so the file list and the tree come from separate
  // parses of the same bytes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::extract_text(row.raw), row.text);
    EXPECT_EQ(names_of(files_of(row.raw)), row.files);
    // Every listed file, the enclosed messages included, can be fetched by its listed name and size.
    const auto root = mime::parse(row.raw);
    // ASSERT stops the test before a refused parse could be dereferenced.
    ASSERT_TRUE(root.has_value());
    for (const auto& file : files_of(row.raw)) {
      std::optional<std::string> bytes;
      text::find_file_bytes(*root, file.filename, file.size, bytes);
      // A listed file that cannot be found ends the test here, before its size is read.
      ASSERT_TRUE(bytes.has_value()) << file.filename;
      // The fetched bytes must be exactly as long as the size the list reported.
      EXPECT_EQ(bytes->size(), file.size);
    }
  }
}

TEST(RealMail, EnclosedHtmlMessageIsRenderedUnderItsHeading) {
  // Two enclosed messages, one HTML with markup in its subject and one plain with an ampersand, so
  // each is seen rendered under its own heading.
  const std::string raw =
      "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n"
      "From: Shop <shop@x.org>\nSubject: Your <order>\nContent-Type: text/html\n\n<p>Thanks for <b>ordering</b></p>\n"
      "--b\nContent-Type: message/rfc822\n\nSubject: Plain one\n\nplain & simple\n--b--\n";
  const auto rendered = text::render_body(raw);
  // In the text, the HTML body is reduced to its words and the two messages are separated by a
  // blank line.
  EXPECT_EQ(rendered.text,
            "From: Shop <shop@x.org>\nSubject: Your <order>\n\nThanks for ordering\n\nSubject: Plain one\n\nplain & simple");
  // The subject and the plain body are escaped in the HTML, while the HTML message's own bold
  // markup is kept.
  EXPECT_NE(rendered.html.find("Your &lt;order&gt;"), std::string::npos) << rendered.html;
  EXPECT_NE(rendered.html.find("<b>ordering</b>"), std::string::npos) << rendered.html;
  EXPECT_NE(rendered.html.find("plain &amp; simple"), std::string::npos) << rendered.html;

  // Only plain enclosed messages: no HTML, the reader shows the text.
  EXPECT_EQ(text::render_body("From: a@x.org\nContent-Type: message/rfc822\n\n" + kLunch).html, "");
  // The outer message's own text wins over an enclosed message's HTML.
  const std::string with_own_text =
      "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nmine\n--b\n"
      "Content-Type: message/rfc822\n\nSubject: s\nContent-Type: text/html\n\n<p>theirs</p>\n--b--\n";
  EXPECT_EQ(text::render_body(with_own_text).text, "mine");
  EXPECT_EQ(text::render_body(with_own_text).html, "");
}

}  // namespace
