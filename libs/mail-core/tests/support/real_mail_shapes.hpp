/*
 * Builds test messages, each pairing a raw message with what the mail core must show for it. Every
 * raw text is written with bare line feeds and passed through crlf() to get CRLF line ends. Most
 * shapes start from shape_headers(), which writes From, To, Subject and Date and leaves the rest
 * of the header block to the caller. Each call of real_mail_shapes() builds a new vector with no
 * shared state, so a caller may change its copy freely. Fields a shape leaves out keep their
 * defaults: no files, no attachment mark and no HTML pieces.
 */
#pragma once
// Small messages in shapes real mail takes and readers once got wrong, each with what the user must see:
// the reader's text, the reply addresses, the listed files and the list line. The unit tests read them
// through the mail core directly, the peer tests through a real IMAP server.

#include <string>
#include <string_view>
#include <vector>

namespace quenrift_test {

struct MailShape {
  std::string subject;  // unique: the peer test finds each message by it
  // The whole message with CRLF line ends; its Subject header carries the same text as `subject`,
  // which is how a shape is matched to its stored message.
  std::string raw;
  // None of the expected texts ends with the line feed that closes the body in `raw`, so the final
  // line end is not part of the text.
  std::string text;                 // the reader's text
  std::vector<std::string> to;      // the To addresses
  std::vector<std::string> files;   // the listed file names, in order
  // Line ends and runs of blanks become single spaces here; for example, the text "Part
  // one.\n\nPart two." gives the preview "Part one. Part two.".
  std::string preview;              // the list line
  // In every shape here this is true exactly when `files` is non-empty.
  bool has_attachments = false;     // the list's attachment mark
  // Substrings. Most shapes leave this and html_lacks empty.
  std::vector<std::string> html_has;      // pieces the reader's HTML holds
  std::vector<std::string> html_lacks;    // and pieces it must not hold
};

// Line feeds written as CRLF, as mail travels.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Puts a CR before every LF, so "a\nb" becomes "a\r\nb". A line end that already has its CR
    // would become "\r\r\n", so the input must use bare line feeds only.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The block ends with a line feed but no blank line. The caller must append further headers or the
// blank line that opens the body; the display-name shape appends "\nSee you.\n" for this reason.
// The default recipient matches the `box` list below.
inline std::string shape_headers(std::string_view subject, std::string_view to = "box@example.test") {
  return "From: Sender <s@example.test>\nTo: " + std::string(to) + "\nSubject: " + std::string(subject) +
         "\nDate: Mon, 1 Dec 2025 10:00:00 +0100\n";
}

// The order of the push_back calls is the order in which callers see the shapes. Designated
// initializers must follow the field order of MailShape.
inline std::vector<MailShape> real_mail_shapes() {
  std::vector<MailShape> shapes;
  // The expected To list for every shape that keeps shape_headers' default recipient.
  const std::vector<std::string> box = {"box@example.test"};

  // Header blocks that only a blank line ends.
  shapes.push_back({
      .subject = "folded line without its blank",
      .raw = crlf("From: Sender <s@example.test>\nSubject: folded line without its blank\n"
                  "Date: Mon, 1 Dec 2025 10:00:00 +0100\n"
                  "x-microsoft-exchange-diagnostics: 1;DB6PR0301MB2551;27:Hc1zH2wD3vQ\n"
                  "N2IvkQNa6pU7ZqyGq3Lx+0w8uQ1mKq3nb0UfXJ6nB3N/jE2PNrm8rKq3nb0UfXJ6nB\n"
                  "MIME-Version: 1.0\nTo: Bob <bob@example.test>\nCc: carol@example.test\n"
                  "Content-Type: multipart/alternative; boundary=\"b1\"\n\n"
                  "--b1\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
                  "R3LDvMOfZSBhdXMgZGVtIELDvHJvLgo=\n"
                  "--b1\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                  "<p>Gr=C3=BC=C3=9Fe aus dem B=C3=BCro.</p>\n--b1--\n"),
      .text = "Gr\xC3\xBC\xC3\x9F" "e aus dem B\xC3\xBCro.",
      .to = {"bob@example.test"},
      .preview = "Gr\xC3\xBC\xC3\x9F" "e aus dem B\xC3\xBCro.",
  });
  // The second line of the Received header has no leading blank, so it is not a folded
  // continuation and must not swallow the headers after it. The recipient is passed explicitly.
  // The body is ISO-8859-1 quoted-printable, and the expected text holds the same character
  // re-encoded as UTF-8.
  shapes.push_back({
      .subject = "received line without its blank",
      .raw = crlf("Received: from mail.example.test (mail.example.test [192.0.2.1])\n"
                  "by localhost with SMTP; Mon, 1 Dec 2025 09:59:00 +0100\n" + shape_headers("received line without its blank", "dave@example.test") +
                  "MIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
                  "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 at noon?\n"),
      .text = "Caf\xC3\xA9 at noon?",
      .to = {"dave@example.test"},
      .preview = "Caf\xC3\xA9 at noon?",
  });
  // Header field names containing a slash, a tab, punctuation and a byte above 0x7F, the last
  // followed by a folded continuation line. To and the multipart boundary after them must still be
  // found, and the CSV part is listed by its filename.
  shapes.push_back({
      .subject = "field names with blanks and 8-bit bytes",
      .raw = crlf("From: Sender <s@example.test>\nSubject: field names with blanks and 8-bit bytes\n"
                  "X-Script/function/\t !\"#$%: TEST\nInval\xECd-Header: x\n continued\nTo: erin@example.test\n"
                  "Date: Mon, 1 Dec 2025 10:00:00 +0100\nMIME-Version: 1.0\n"
                  "Content-Type: multipart/mixed; boundary=\"b3\"\n\n"
                  "--b3\nContent-Type: text/plain; charset=utf-8\n\nSee the attached list.\n"
                  "--b3\nContent-Type: text/csv; name=\"list.csv\"\nContent-Disposition: attachment; filename=\"list.csv\"\n\n"
                  "a,b\n--b3--\n"),
      .text = "See the attached list.",
      .to = {"erin@example.test"},
      .files = {"list.csv"},
      .preview = "See the attached list.",
      .has_attachments = true,
  });
  // The forwarded part opens with a ">From " mbox envelope line before its real headers. The
  // expected file name comes from the inner Subject plus ".eml", so "Budget" gives "Budget.eml".
  shapes.push_back({
      .subject = "forward with a quoted envelope line",
      .raw = crlf(shape_headers("forward with a quoted envelope line") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b4\"\n\n"
                  "--b4\nContent-Type: text/plain\n\nForwarding the note below.\n"
                  "--b4\nContent-Type: message/rfc822\n\n>From - Fri Dec 13 10:00:00 2002\n"
                  "From: Frank <frank@example.test>\nSubject: Budget\nContent-Type: text/plain\n\nBudget is approved.\n"
                  "--b4--\n"),
      .text = "Forwarding the note below.",
      .to = box,
      .files = {"Budget.eml"},
      .preview = "Forwarding the note below.",
      .has_attachments = true,
  });
  // The raw message starts with a line of 100 spaces before any header, and the headers must still
  // be read. The JPEG has no Content-Disposition, only a name parameter, and is still listed under
  // that name.
  shapes.push_back({
      .subject = "blank first line",
      .raw = crlf(std::string(100, ' ') + "\n" + shape_headers("blank first line", "grace@example.test") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b5\n\n"
                  "--b5\nContent-Type: text/plain\n\nPhoto attached.\n"
                  "--b5\nContent-Type: image/jpeg; name=\"photo.jpg\"\nContent-Transfer-Encoding: base64\n\n/9j/4AAQ\n"
                  "--b5--\n"),
      .text = "Photo attached.",
      .to = {"grace@example.test"},
      .files = {"photo.jpg"},
      .preview = "Photo attached.",
      .has_attachments = true,
  });

  // Attachments marked inline, text parts beside the body.
  shapes.push_back({
      .subject = "pdf marked inline",
      .raw = crlf(shape_headers("pdf marked inline") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b6\n\n"
                  "--b6\nContent-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n\n"
                  "--b6\nContent-Type: application/pdf; name=\"report.pdf\"\n"
                  "Content-Disposition: inline; filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
                  "JVBERi0xLjQK\n--b6--\n"),
      .text = "",
      .to = box,
      .files = {"report.pdf"},
      .preview = "",
      .has_attachments = true,
  });
  // The PNG inside multipart/related is referenced by cid: from the HTML. It is not listed;
  // instead it appears in the HTML as a data: URL. The JPEG outside the related part is marked
  // inline but is still listed. The text comes from the HTML with the img element dropped.
  shapes.push_back({
      .subject = "inline pictures",
      .raw = crlf(shape_headers("inline pictures") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m7\n\n"
                  "--m7\nContent-Type: multipart/related; boundary=r7\n\n"
                  "--r7\nContent-Type: text/html; charset=utf-8\n\n<p>Our logo: <img src=\"cid:logo@x\"></p>\n"
                  "--r7\nContent-Type: image/png; name=\"logo.png\"\nContent-Disposition: inline; filename=\"logo.png\"\n"
                  "Content-ID: <logo@x>\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--r7--\n"
                  "--m7\nContent-Type: image/jpeg; name=\"beach.jpg\"\nContent-Disposition: inline; filename=\"beach.jpg\"\n"
                  "Content-Transfer-Encoding: base64\n\n/9j/4AAQ\n--m7--\n"),
      .text = "Our logo:",
      .to = box,
      .files = {"beach.jpg"},
      .preview = "Our logo:",
      .has_attachments = true,
      .html_has = {"data:image/png;base64,"},
  });
  // Named text/plain parts count as files, not as body text, so only the unnamed first part forms
  // the text. The third part's name is an ISO-8859-1 encoded word inside quotes, folded onto a
  // continuation line, and it is expected decoded to UTF-8.
  shapes.push_back({
      .subject = "named text parts",
      .raw = crlf(shape_headers("named text parts") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b8\n\n"
                  "--b8\nContent-Type: text/plain\n\nBuild notes below.\n"
                  "--b8\nContent-Type: text/plain; name=\"Makefile\"\n\nall:\n\tcc -o app app.c\n"
                  "--b8\nContent-Type: text/plain; charset=iso-8859-1;\n name=\"=?iso-8859-1?Q?HasenundFr=F6sche=2Etxt?=\"\n"
                  "Content-Disposition: inline;\n filename=\"=?iso-8859-1?Q?HasenundFr=F6sche=2Etxt?=\"\n\nDie Hasen\n"
                  "--b8--\n"),
      .text = "Build notes below.",
      .to = box,
      .files = {"Makefile", "HasenundFr\xC3\xB6sche.txt"},
      .preview = "Build notes below.",
      .has_attachments = true,
  });
  // An inline text/plain part after a multipart/alternative is treated as part of the body and is
  // not listed. It is joined to the plain text with a blank line, and it must also appear in the
  // HTML beside the alternative's own markup.
  shapes.push_back({
      .subject = "list footer",
      .raw = crlf(shape_headers("list footer") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m9\n\n"
                  "--m9\nContent-Type: multipart/alternative; boundary=a9\n\n"
                  "--a9\nContent-Type: text/plain\n\nMeeting moved to 3pm.\n"
                  "--a9\nContent-Type: text/html\n\n<p>Meeting moved to <b>3pm</b>.</p>\n--a9--\n"
                  "--m9\nContent-Type: text/plain; charset=us-ascii\nContent-Disposition: inline\n\n"
                  "Team list: team@lists.example.test\n--m9--\n"),
      .text = "Meeting moved to 3pm.\n\nTeam list: team@lists.example.test",
      .to = box,
      .preview = "Meeting moved to 3pm. Team list: team@lists.example.test",
      .html_has = {"<b>3pm</b>", "Team list: team@lists.example.test"},
  });
  // Text parts on both sides of an attachment are joined with a blank line, while the PNG between
  // them is listed.
  shapes.push_back({
      .subject = "second text part after a picture",
      .raw = crlf(shape_headers("second text part after a picture") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b10\n\n"
                  "--b10\nContent-Type: text/plain\n\nPart one.\n"
                  "--b10\nContent-Type: image/png; name=\"chart.png\"\nContent-Disposition: attachment; filename=\"chart.png\"\n"
                  "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n"
                  "--b10\nContent-Type: text/plain\n\nPart two.\n--b10--\n"),
      .text = "Part one.\n\nPart two.",
      .to = box,
      .files = {"chart.png"},
      .preview = "Part one. Part two.",
      .has_attachments = true,
  });
  // A message/partial fragment is not shown as text. With no name given, it is listed under
  // "attachment.partial".
  shapes.push_back({
      .subject = "message in pieces",
      .raw = crlf(shape_headers("message in pieces") +
                  "MIME-Version: 1.0\nContent-Type: message/partial; id=\"abc@example.test\"; number=1; total=2\n\n"
                  "From: b@example.test\nSubject: inner\n\nfirst half\n"),
      .text = "",
      .to = box,
      .files = {"attachment.partial"},
      .preview = "",
      .has_attachments = true,
  });
  // The body is text/plain, but its transfer encoding is unknown, so it cannot be read. The text
  // stays empty and the part is listed as "attachment.octetstr".
  shapes.push_back({
      .subject = "unknown transfer encoding",
      .raw = crlf(shape_headers("unknown transfer encoding") +
                  "MIME-Version: 1.0\nContent-Type: text/plain\nContent-Transfer-Encoding: x-gzip64\n\n"
                  "H4sIAAAAAAAAA8tIzcnJBwCGphA2BQAAAA==\n"),
      .text = "",
      .to = box,
      .files = {"attachment.octetstr"},
      .preview = "",
      .has_attachments = true,
  });

  // Transfer encodings with a trailing semicolon, a hyphen, a plural and mixed case must all be
  // recognised. The three text parts join with blank lines, and the PDF is listed.
  shapes.push_back({
      .subject = "transfer encodings written loosely",
      .raw = crlf(shape_headers("transfer encodings written loosely") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b13\n\n"
                  "--b13\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable;\n\n"
                  "Caf=C3=A9 at noon.\n"
                  "--b13\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8-bit\n\nBring the caf\xC3\xA9 list.\n"
                  "--b13\nContent-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bits\n\nThanks.\n"
                  "--b13\nContent-Type: application/pdf; name=\"menu.pdf\"\nContent-Transfer-Encoding: Base64;\n\n"
                  "JVBERi0xLjQK\n--b13--\n"),
      .text = "Caf\xC3\xA9 at noon.\n\nBring the caf\xC3\xA9 list.\n\nThanks.",
      .to = box,
      .files = {"menu.pdf"},
      .preview = "Caf\xC3\xA9 at noon. Bring the caf\xC3\xA9 list. Thanks.",
      .has_attachments = true,
  });
  // 8-bit bytes with no charset parameter are already UTF-8 and are expected unchanged in text and
  // preview.
  shapes.push_back({
      .subject = "8-bit UTF-8 without a charset",
      .raw = crlf(shape_headers("8-bit UTF-8 without a charset") +
                  "MIME-Version: 1.0\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\nLe caf\xC3\xA9 est pr\xC3\xAAt.\n"),
      .text = "Le caf\xC3\xA9 est pr\xC3\xAAt.",
      .to = box,
      .preview = "Le caf\xC3\xA9 est pr\xC3\xAAt.",
  });
  // The charset claims US-ASCII, but the bytes are UTF-8. The expected text keeps them as they are
  // instead of replacing them.
  shapes.push_back({
      .subject = "8-bit UTF-8 declared as US-ASCII",
      .raw = crlf(shape_headers("8-bit UTF-8 declared as US-ASCII") +
                  "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\nNa\xC3\xAFve r\xC3\xA9sum\xC3\xA9.\n"),
      .text = "Na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.",
      .to = box,
      .preview = "Na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.",
  });

  // The first filename holds two encoded words separated by a space inside quotes, and the
  // expected name joins them with no space between. The second name parameter is unquoted and its
  // encoded words are split across a folded line, which must also be joined.
  shapes.push_back({
      .subject = "file names in several encoded words",
      .raw = crlf(shape_headers("file names in several encoded words") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b14\n\n"
                  "--b14\nContent-Type: text/plain; charset=utf-8\n\nNews attached.\n"
                  "--b14\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment;\n"
                  " filename=\"=?UTF-8?B?W+yCvOyEseyDneuqhV0yMDIwLjA4Lg==?= =?UTF-8?B?6rK97KCc64m07IqkLnBkZg==?=\"\n\n"
                  "JVBERi0xLjQK\n"
                  "--b14\nContent-Type: application/pdf;\n name==?UTF-8?B?7JuU6rCE?=\n =?UTF-8?B?66as7Y+s7Yq4LnBkZg==?=\n"
                  "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b14--\n"),
      .text = "News attached.",
      .to = box,
      .files = {"[\xEC\x82\xBC\xEC\x84\xB1\xEC\x83\x9D\xEB\xAA\x85]2020.08.\xEA\xB2\xBD\xEC\xA0\x9C\xEB\x89\xB4\xEC\x8A\xA4.pdf",
                "\xEC\x9B\x94\xEA\xB0\x84\xEB\xA6\xAC\xED\x8F\xAC\xED\x8A\xB8.pdf"},
      .preview = "News attached.",
      .has_attachments = true,
  });

  // The text/enriched part appears in text with its markup as written, but the preview drops the
  // tags. The markdown part follows after a blank line. Neither part is listed as a file.
  shapes.push_back({
      .subject = "other text types",
      .raw = crlf(shape_headers("other text types") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b15\n\n"
                  "--b15\nContent-Type: text/enriched\n\nThe notes are <bold>below</bold>.\n"
                  "--b15\nContent-Type: text/x-markdown; charset=utf-8\n\n* first point\n"
                  "--b15--\n"),
      .text = "The notes are <bold>below</bold>.\n\n* first point",
      .to = box,
      .preview = "The notes are below. * first point",
  });
  // A text/calendar alternative is listed as "invite.ics" and sets the attachment mark, even
  // inside multipart/alternative and without a name parameter.
  shapes.push_back({
      .subject = "meeting invitation",
      .raw = crlf(shape_headers("meeting invitation") +
                  "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=b16\n\n"
                  "--b16\nContent-Type: text/plain; charset=utf-8\n\nPlanning, Tuesday at ten.\n"
                  "--b16\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\n\n"
                  "BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n--b16--\n"),
      .text = "Planning, Tuesday at ten.",
      .to = box,
      .files = {"invite.ics"},
      .preview = "Planning, Tuesday at ten.",
      .has_attachments = true,
  });
  // A message that is only a calendar gives empty text and is listed as "invite.ics".
  shapes.push_back({
      .subject = "invitation alone",
      .raw = crlf(shape_headers("invitation alone") +
                  "MIME-Version: 1.0\nContent-Type: text/calendar; method=REQUEST\n\nBEGIN:VCALENDAR\nEND:VCALENDAR\n"),
      .text = "",
      .to = box,
      .files = {"invite.ics"},
      .preview = "",
      .has_attachments = true,
  });

  // Previews.
  shapes.push_back({
      .subject = "bounce quoting the original",
      .raw = crlf(shape_headers("bounce quoting the original") +
                  "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n\n"
                  "Delivery to the following recipient failed permanently:\n\n     henry@example.test\n\n"
                  "----- Original message -----\n\nMIME-Version: 1.0\nSubject: Hello\n"
                  "Content-Type: multipart/alternative; boundary=\"000000000000abcdef\"\n\n"
                  "--000000000000abcdef\nContent-Type: text/plain; charset=\"UTF-8\"\n\nHello Henry\n"
                  "--000000000000abcdef--\n"),
      .text = "Delivery to the following recipient failed permanently:\n\n     henry@example.test\n\n"
              "----- Original message -----\n\nMIME-Version: 1.0\nSubject: Hello\n"
              "Content-Type: multipart/alternative; boundary=\"000000000000abcdef\"\n\n"
              "--000000000000abcdef\nContent-Type: text/plain; charset=\"UTF-8\"\n\nHello Henry\n"
              "--000000000000abcdef--",
      .to = box,
      .preview = "Delivery to the following recipient failed permanently: henry@example.test Original message "
                 "MIME-Version: 1.0 Subject: Hello Content-Type: multipart/alternative;",
  });
  // This message has no MIME-Version header. In the preview a balanced brace pair is dropped with
  // its contents, so "{timeout: 5}" leaves a double blank that collapses to one space. An
  // unmatched "({" loses only the brace and gives "f( retries". The text keeps everything.
  shapes.push_back({
      .subject = "braces in prose and code",
      .raw = crlf(shape_headers("braces in prose and code") +
                  "Content-Type: text/plain\n\nHi Bob,\nthe new setting is {timeout: 5} as discussed.\n"
                  "Call f({ retries: 3 first.\nThanks, Ann\n"),
      .text = "Hi Bob,\nthe new setting is {timeout: 5} as discussed.\nCall f({ retries: 3 first.\nThanks, Ann",
      .to = box,
      .preview = "Hi Bob, the new setting is as discussed. Call f( retries: 3 first. Thanks, Ann",
  });
  // A Content-Type without a slash is still read as text, so the body appears as text and nothing
  // is listed.
  shapes.push_back({
      .subject = "content type without a slash",
      .raw = crlf(shape_headers("content type without a slash") + "MIME-Version: 1.0\nContent-Type: text plain\n\n"
                                                                   "See you at eight.\n"),
      .text = "See you at eight.",
      .to = box,
      .preview = "See you at eight.",
  });
  // A one-word Content-Type with no slash is also read as text rather than as an attachment.
  shapes.push_back({
      .subject = "content type that is one word",
      .raw = crlf(shape_headers("content type that is one word") +
                  "MIME-Version: 1.0\nContent-Type: application-x-gzip\n\nNotes for Monday.\n"),
      .text = "Notes for Monday.",
      .to = box,
      .preview = "Notes for Monday.",
  });
  // Of the seven bytes, the two that are not valid UTF-8 each become one three-byte sequence in
  // the text, and the other bytes stay. The preview drops the whole run, leaving one space between
  // "result:" and "done.".
  shapes.push_back({
      .subject = "binary in a text part",
      .raw = crlf(shape_headers("binary in a text part") +
                  "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
                  "Scan result: " + std::string("\x01\x02\x03\xFF\xFE\x7F\x1B", 7) + " done.\n"),
      .text = "Scan result: \x01\x02\x03\xEF\xBF\xBD\xEF\xBF\xBD\x7F\x1B done.",
      .to = box,
      .preview = "Scan result: done.",
  });

  // Addresses, charsets, names, markup.
  shapes.push_back({
      .subject = "address as the display name",
      .raw = crlf(shape_headers("address as the display name", "bob@example.com <bob@example.com>, carol@example.com") +
                  "\nSee you.\n"),
      .text = "See you.",
      .to = {"bob@example.com", "carol@example.com"},
      .preview = "See you.",
  });
  // The subject is an encoded word written raw into both the field and the Subject header. The
  // 7-bit body uses escape sequences and is expected converted to UTF-8, with line ends turned
  // into spaces in the preview. The text literal is split before "12" so that the hex escape
  // before it does not take the digits in.
  shapes.push_back({
      .subject = "=?ISO-2022-JP?B?GyRCLSFAQTVhPXEbKEI=?=",
      .raw = crlf(shape_headers("=?ISO-2022-JP?B?GyRCLSFAQTVhPXEbKEI=?=") +
                  "MIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n"
                  "\x1B$B-!@A5a=q\x1B(B\n\x1B$B-b\x1B(B" "12\n\x1B$B-j8+K\\\x1B(B\n"),
      .text = "\xE2\x91\xA0\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8\n\xE2\x84\x96" "12\n\xE3\x88\xB1\xE8\xA6\x8B\xE6\x9C\xAC",
      .to = box,
      .preview = "\xE2\x91\xA0\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8 \xE2\x84\x96" "12 \xE3\x88\xB1\xE8\xA6\x8B\xE6\x9C\xAC",
  });
  // The first name is RFC 2231 percent-encoded, and the encoded character between "invoice" and
  // "fdp" is removed from the listed name. In the second name, the 100 spaces between ".pdf" and
  // ".sh" shrink to one, giving "report.pdf .sh".
  shapes.push_back({
      .subject = "names that hide their type",
      .raw = crlf(shape_headers("names that hide their type") +
                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b12\n\n"
                  "--b12\nContent-Type: text/plain\n\nInvoice and report.\n"
                  "--b12\nContent-Type: application/octet-stream\n"
                  "Content-Disposition: attachment; filename*=utf-8''invoice%E2%80%AEfdp.desktop\n\n[Desktop Entry]\n"
                  "--b12\nContent-Type: application/octet-stream\nContent-Disposition: attachment;\n filename=\"report.pdf" +
                  std::string(100, ' ') + ".sh\"\n\n#!/bin/sh\n--b12--\n"),
      .text = "Invoice and report.",
      .to = box,
      .files = {"invoicefdp.desktop", "report.pdf .sh"},
      .preview = "Invoice and report.",
      .has_attachments = true,
  });
  // The HTML body contains two isindex elements. The reader's HTML must keep the paragraph and
  // must contain none of the three pieces in html_lacks. The text is only "Hello".
  shapes.push_back({
      .subject = "obsolete search field",
      .raw = crlf(shape_headers("obsolete search field") +
                  "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
                  "<p>Hello</p><isindex prompt=\"Your session expired. Password:\"><isindex>\n"),
      .text = "Hello",
      .to = box,
      .preview = "Hello",
      .html_has = {"<p>Hello</p>"},
      .html_lacks = {"Password", "searchable", "<hr>"},
  });
  // Twenty-eight shapes, each with a different subject.
  return shapes;
}

}  // namespace quenrift_test
