/*
 * Tests the IMAP wire layer in its two stages. Framer cuts a byte stream into whole responses: it
 * follows literal announcements so that CRLF inside literal data does not end a response, and it
 * enforces Limits on line, literal, depth and response size. parse_response reads one framed
 * response into a Response of some Kind (tagged or untagged status, untagged data as Values plus a
 * separate list of numbers, continuation, or unknown raw text) or returns a ParseError. The frame
 * helper feeds pieces and drains after each, and render prints Values as one line so that expected
 * results read as text.
 */
#include "imap/protocol.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quenrift_mail_core::imap::protocol {
namespace {

using namespace std::string_literals;

// --- framing ---------------------------------------------------------------------------------------------

// Feeds `stream` in pieces of `chunk` bytes (0: all at once), collecting frames after every piece.
std::expected<std::vector<std::string>, ParseError> frame(std::string_view stream, std::size_t chunk,
                                                          Limits limits = {}) {
  // next() returns an error, an empty optional when no whole response is buffered yet, or one
  // response. Draining after every piece therefore mirrors a socket read loop.
  Framer framer(limits);
  std::vector<std::string> frames;
  // Any chunk at least as long as the stream takes it in one piece. The + 1 keeps the step from
  // being 0 even for an empty stream, since a step of 0 would never advance at.
  if (chunk == 0) chunk = stream.size() + 1;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    framer.feed(stream.substr(at, chunk));
    for (;;) {
      auto next = framer.next();
      // The first error ends the run, and the frames gathered before it are dropped, so the caps
      // test sees only the error.
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      frames.push_back(std::move(**next));
    }
  }
  return frames;
}

struct FramingRow {
  const char* name;
  std::string stream;
  std::vector<std::string> frames;
};

// A frame ends at a CRLF that is not inside literal data. {n} or {n+} at the end of a line
// announces n bytes after its CRLF, and those bytes belong to the same response. Braces holding no
// number announce nothing, and neither do braces in the human text of a status or continuation
// line. Inside a response code that is still open, such as BADCHARSET with a list, an announcement
// counts again.
TEST(ImapFramer, CutsStreamsIntoResponsesWhateverThePieceSize) {
  const std::vector<FramingRow> rows = {
      {"lines", "* OK ready\r\nA1 OK done\r\n", {"* OK ready\r\n", "A1 OK done\r\n"}},
      {"unfinished line stays buffered", "* 3 EXISTS\r\n* 4 EXI", {"* 3 EXISTS\r\n"}},
      {"literal inside a response",
       "* 1 FETCH (BODY[] {3}\r\nabc UID 9)\r\nA2 OK\r\n",
       {"* 1 FETCH (BODY[] {3}\r\nabc UID 9)\r\n", "A2 OK\r\n"}},
      {"two literals",
       "* 2 FETCH (BODY[1] {2}\r\nab BODY[2] {4}\r\ncd\r\n)\r\n",
       {"* 2 FETCH (BODY[1] {2}\r\nab BODY[2] {4}\r\ncd\r\n)\r\n"}},
      {"empty literal", "* 1 FETCH (BODY[] {0}\r\n)\r\n", {"* 1 FETCH (BODY[] {0}\r\n)\r\n"}},
      {"non-synchronising announcement", "* X {2+}\r\nhi\r\n", {"* X {2+}\r\nhi\r\n"}},
      {"literal bytes look like an announcement",
       "* 1 FETCH (BODY[] {7}\r\nx {9}\r\n)\r\n",
       {"* 1 FETCH (BODY[] {7}\r\nx {9}\r\n)\r\n"}},
      {"literal ending in CR does not end the next line", "* X {1}\r\n\r\nY\r\n", {"* X {1}\r\n\r\nY\r\n"}},
      {"lone LF is a byte of the line", "* OK a\nb\r\n", {"* OK a\nb\r\n"}},
      {"braces that announce nothing", "* OK {abc}\r\n* OK {}\r\n", {"* OK {abc}\r\n", "* OK {}\r\n"}},
      {"literal still arriving", "* 1 FETCH (BODY[] {10}\r\nabc", {}},
      // The human text of a status line ends where its line ends, whatever it looks like.
      {"tagged text ending in braces", "A3 NO Mailbox doesn't exist: Projects{2024}\r\nA4 OK\r\n",
       {"A3 NO Mailbox doesn't exist: Projects{2024}\r\n", "A4 OK\r\n"}},
      {"untagged text ending in braces", "* OK [ALERT] see {5}\r\n* BYE {3}\r\n",
       {"* OK [ALERT] see {5}\r\n", "* BYE {3}\r\n"}},
      {"code closed before the braces", "A5 NO [BADCHARSET (UTF-8)] x{2}\r\n",
       {"A5 NO [BADCHARSET (UTF-8)] x{2}\r\n"}},
      {"continuation ending in braces", "+ send {4}\r\nA6 OK\r\n", {"+ send {4}\r\n", "A6 OK\r\n"}},
      {"literal inside an open BADCHARSET code", "A7 NO [badcharset (UTF-8 {2}\r\nab)] no\r\n",
       {"A7 NO [badcharset (UTF-8 {2}\r\nab)] no\r\n"}},
  };
  for (const auto& row : rows) {
    // Pieces of 1, 2 and 7 bytes split CRLF pairs, announcements and literal data at many places,
    // so the framer must carry its partial state across feed calls. Every piece size has to give
    // the same frames.
    for (std::size_t chunk : {0, 1, 2, 7}) {
      SCOPED_TRACE(row.name + " in pieces of "s + std::to_string(chunk));
      auto frames = frame(row.stream, chunk);
      ASSERT_TRUE(frames.has_value());
      EXPECT_EQ(*frames, row.frames);
    }
    Framer framer;
    framer.feed(row.stream);
    std::size_t returned = 0;  // what is not returned yet stays buffered
    while (auto next = framer.next().value()) returned += next->size();
    // For "* 3 EXISTS\r\n* 4 EXI", 12 bytes are returned and the 7 bytes of the partial response
    // stay buffered, 19 in all.
    EXPECT_EQ(framer.buffered(), row.stream.size() - returned) << row.name;
  }
}

struct CapRow {
  const char* name;
  std::string stream;
};

TEST(ImapFramer, RefusesWhatExceedsItsCaps) {
  // The caps are small so that each row crosses exactly one of them. The long line fails even
  // before its CRLF arrives, so a peer cannot grow the buffer by holding back the line end. An
  // announced size too large for any integer must fail rather than wrap around to a small one.
  const Limits limits{.max_line = 16, .max_literal = 8, .max_depth = 4, .max_response = 30};
  const std::vector<CapRow> rows = {
      {"long line", "* OK 123456789abcdef\r\n"},
      {"long line before its CRLF arrives", std::string(17, 'x')},
      {"literal too big", "* X {9}\r\n"},
      {"announced size overflows", "* X {99999999999999999999999}\r\n"},
      // Each line is short, but together they would let a server grow one response without end.
      {"lines of one response count together", "* X {1}\r\na {1}\r\nb {1}\r\nc {1}\r\nd {1}\r\ne\r\n"},
      // Each literal within its cap, but together over the cap of one response.
      {"literals of one response count together", "* X {8}\r\n12345678 {8}\r\n12345678 {8}\r\n"},
  };
  for (const auto& row : rows) {
    // Chunk sizes 0 and 1 check that each cap holds both when everything arrives at once and when
    // each byte arrives on its own.
    for (std::size_t chunk : {0, 1}) {
      SCOPED_TRACE(row.name + " in pieces of "s + std::to_string(chunk));
      auto frames = frame(row.stream, chunk, limits);
      ASSERT_FALSE(frames.has_value());
      // Every cap breach is reported as Malformed, the same error as broken framing.
      EXPECT_EQ(frames.error(), ParseError::Malformed);
    }
  }
}

TEST(ImapFramer, AcceptsResponsesExactlyAtTheCaps) {
  const Limits limits{.max_line = 16, .max_literal = 8, .max_depth = 4};
  const std::string line = "* OK 56789abcdef";  // 16 bytes
  // Fed byte by byte, a line of exactly max_line bytes is accepted, so the cap counts the line
  // without its CRLF.
  EXPECT_EQ(frame(line + "\r\n", 1, limits).value(), std::vector{line + "\r\n"});
  // The CR of a line of exactly the cap may arrive alone.
  Framer framer(limits);
  framer.feed(line + "\r");
  // With the CR in and the LF still missing, 17 bytes are buffered, one past the cap, yet next()
  // reports that no frame is ready rather than an error.
  EXPECT_EQ(framer.next().value(), std::nullopt);
  framer.feed("\n");
  EXPECT_EQ(framer.next().value(), line + "\r\n");
  // A literal of exactly max_literal bytes, fed three bytes at a time.
  EXPECT_EQ(frame("* X {8}\r\n12345678\r\n", 3, limits).value(), std::vector{"* X {8}\r\n12345678\r\n"s});
  // A response of exactly its cap up to the end of its last literal (9 + 8 + 6 + 7 bytes).
  const Limits response_cap{.max_line = 16, .max_literal = 8, .max_depth = 4, .max_response = 30};
  // The ")\r\n" after the last literal falls outside that count, so the 33-byte stream fits a cap
  // of 30.
  const std::string whole = "* X {8}\r\n12345678 {7}\r\n1234567)\r\n";
  EXPECT_EQ(frame(whole, 1, response_cap).value(), std::vector{whole});
}

TEST(ImapFramer, StaysFailedAfterAFailure) {
  // The first line breaks max_line 8. After the failure, next() keeps failing even for a valid
  // response fed later, and the buffer is emptied, so a failed framer yields no more frames.
  Framer framer(Limits{.max_line = 8});
  framer.feed("* OK far too long\r\n");
  EXPECT_FALSE(framer.next().has_value());
  framer.feed("A1 OK\r\n");
  EXPECT_FALSE(framer.next().has_value());
  EXPECT_EQ(framer.buffered(), 0u);
}

TEST(ImapFramer, DiscardsEveryByteNotYetReturned) {
  Framer framer;
  // The stream holds the tagged reply, then a complete response and half of a 20-byte literal that
  // arrived with it. discard_buffered must drop everything after the frame already returned.
  framer.feed("A1 OK begin TLS\r\n* OK injected\r\n* 1 FETCH (BODY[] {20}\r\npart");
  EXPECT_EQ(framer.next().value(), "A1 OK begin TLS\r\n");
  framer.discard_buffered();
  EXPECT_EQ(framer.buffered(), 0u);
  EXPECT_EQ(framer.next().value(), std::nullopt);
  // Nothing of the dropped literal is waited for.
  framer.feed("* OK over TLS\r\n");
  // The dropped announcement leaves no pending literal, so this line is framed as a new response
  // rather than being taken as literal bytes.
  EXPECT_EQ(framer.next().value(), "* OK over TLS\r\n");
}

TEST(ImapFramer, FramesManyResponsesFedInOnePiece) {
  std::string stream;
  std::vector<std::string> expected;
  // Thousands of responses in one feed make the framer consume far more than it keeps, while
  // frames are still pending. The partial tail must survive any moving of the buffer and join the
  // bytes fed later.
  for (int i = 0; i < 2000; ++i) {
    expected.push_back("* " + std::to_string(i) + " FETCH (BODY[] {3}\r\nabc)\r\n");
    stream += expected.back();
  }
  stream += "* 1 EXI";  // partial response across the buffer's compaction
  Framer framer;
  framer.feed(stream);
  for (const auto& want : expected) ASSERT_EQ(framer.next().value(), want);
  EXPECT_EQ(framer.next().value(), std::nullopt);
  framer.feed("STS\r\n");
  EXPECT_EQ(framer.next().value(), "* 1 EXISTS\r\n");
}

// --- parsing ---------------------------------------------------------------------------------------------

// A value as one line: numbers "#n", strings quoted (bytes outside printable ASCII as \xNN), atoms as sent.
std::string render(const Value& value) {
  // The output tells kinds apart: a Number gets #, a String gets quotes, and an Atom is printed
  // bare. A row expecting #3 thus proves a number was parsed, not the atom 3.
  switch (value.kind) {
    case Value::Atom:
      return value.text;
    case Value::Number:
      return "#" + std::to_string(value.number);
    case Value::Nil:
      return "NIL";
    case Value::String: {
      std::string out = "\"";
      for (unsigned char c : value.text) {
        // Quote and backslash are escaped as well, so the rendered quotes only ever delimit the
        // string. For example, the literal a"\b renders as "a\x22\x5Cb".
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
      }
      return out + "\"";
    }
    case Value::List: {
      std::string out = "(";
      for (std::size_t i = 0; i < value.items.size(); ++i) out += (i ? " " : "") + render(value.items[i]);
      return out + ")";
    }
  }
  return "?";
}

// The whole response is rendered as one list and the outer parentheses are cut off, so a row lists
// the top-level values separated by single spaces.
std::string render(const std::vector<Value>& values) {
  Value list;
  list.kind = Value::List;
  list.items = values;
  std::string out = render(list);
  return out.substr(1, out.size() - 2);
}

struct DataRow {
  const char* name;
  std::string line;  // without its final CRLF
  std::string values;
};

// The rows show that a literal or ~ binary literal becomes a String with every byte kept. NIL in
// any case becomes Nil. Numbers reach 18446744073709551615, which is 2^64 − 1. Flag atoms keep
// their backslash, and a section with its brackets and <0> stays part of one atom. Adjacent lists
// need no space between them, and extra spaces inside lists or after SEARCH are ignored.
TEST(ImapParser, ReadsUntaggedDataIntoValues) {
  const std::vector<DataRow> rows = {
      {"exists", "* 3 EXISTS", "#3 EXISTS"},
      {"recent zero", "* 0 RECENT", "#0 RECENT"},
      {"flags", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)",
       "FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)"},
      {"list with special use", "* LIST (\\HasNoChildren \\Sent) \"/\" Sent",
       "LIST (\\HasNoChildren \\Sent) \"/\" Sent"},
      {"list quoted name", "* LIST (\\Noselect) \"/\" \"a b\"", "LIST (\\Noselect) \"/\" \"a b\""},
      {"list no delimiter", "* LIST () NIL INBOX", "LIST () NIL INBOX"},
      {"list literal name", "* LIST () \"/\" {4}\r\na\"\\b", "LIST () \"/\" \"a\\x22\\x5Cb\""},
      {"list wildcard flag and 8-bit name", "* LIST (\\* \\%) \".\" Entw\xc3\xbcrfe",
       "LIST (\\* \\%) \".\" Entw\xc3\xbcrfe"},
      {"empty search", "* SEARCH", "SEARCH"},
      {"search with trailing space", "* SEARCH ", "SEARCH"},
      {"search", "* SEARCH 1 2 3", "SEARCH #1 #2 #3"},
      {"largest number", "* SEARCH 18446744073709551615", "SEARCH #18446744073709551615"},
      {"fetch with envelope, body structure and literal",
       "* 12 FETCH (UID 4 FLAGS (\\Seen) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 44827 "
       "ENVELOPE (\"date\" \"subj\" ((\"n\" NIL \"u\" \"h\")) NIL NIL NIL NIL NIL NIL \"<id>\") "
       "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92) "
       "BODY[TEXT]<0> {5}\r\nhello)",
       "#12 FETCH (UID #4 FLAGS (\\Seen) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE #44827 "
       "ENVELOPE (\"date\" \"subj\" ((\"n\" NIL \"u\" \"h\")) NIL NIL NIL NIL NIL NIL \"<id>\") "
       "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" #3028 #92) "
       "BODY[TEXT]<0> \"hello\")"},
      {"fetch literal before more items", "* 1 FETCH (BODY[] {3}\r\nabc UID 9)", "#1 FETCH (BODY[] \"abc\" UID #9)"},
      {"address lists without spaces", "* 2 FETCH (ENVELOPE (NIL NIL ((\"a\" NIL \"b\" \"c\")(NIL NIL \"d\" \"e\"))))",
       "#2 FETCH (ENVELOPE (NIL NIL ((\"a\" NIL \"b\" \"c\") (NIL NIL \"d\" \"e\"))))"},
      {"section with fields and quoted string",
       "* 3 FETCH (BODY[HEADER.FIELDS (DATE \"FROM\")] {0}\r\n)",
       "#3 FETCH (BODY[HEADER.FIELDS (DATE \"FROM\")] \"\")"},
      {"nested section brackets", "* 3 FETCH (X[a[b]c] NIL)", "#3 FETCH (X[a[b]c] NIL)"},
      {"literal with NUL and CRLF bytes", "* 4 FETCH (BODY[] {5}\r\na\0\r\nb)"s,
       "#4 FETCH (BODY[] \"a\\x00\\x0D\\x0Ab\")"},
      {"binary literal", "* 5 FETCH (BINARY[1] ~{2}\r\n\xff\x01)", "#5 FETCH (BINARY[1] \"\\xFF\\x01\")"},
      {"quoted escapes", "* 6 FETCH (ENVELOPE (\"a \\\"b\\\" \\\\c\"))", "#6 FETCH (ENVELOPE (\"a \\x22b\\x22 \\x5Cc\"))"},
      {"nil in any case", "* LIST () nil INBOX", "LIST () NIL INBOX"},
      {"capability", "* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN", "CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN"},
      {"enabled", "* ENABLED", "ENABLED"},
      {"id", "* ID (\"name\" \"x\")", "ID (\"name\" \"x\")"},
      {"namespace", "* NAMESPACE ((\"\" \"/\")) NIL NIL", "NAMESPACE ((\"\" \"/\")) NIL NIL"},
      {"status", "* STATUS \"INBOX\" (MESSAGES 3)", "STATUS \"INBOX\" (MESSAGES #3)"},
      {"esearch", "* ESEARCH (TAG \"A1\") UID ALL 1:3", "ESEARCH (TAG \"A1\") UID ALL 1:3"},
      {"spaces inside lists", "* 7 FETCH ( UID 1 )", "#7 FETCH (UID #1)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto response = parse_response(row.line + "\r\n");
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->kind, Response::UntaggedData);
    std::string rendered = render(response->data);
    // SEARCH numbers are kept in response->numbers rather than in data, so they are appended here;
    // that is why the row "SEARCH #1 #2 #3" shows them after the word.
    for (std::uint32_t number : response->numbers) rendered += " #" + std::to_string(number);
    EXPECT_EQ(rendered, row.values);
  }
}

TEST(ImapParser, ASearchOfMillionsOfUidsKeepsOnlyTheNumbers) {
  // A folder of 2,100,000 messages answers UID SEARCH ALL with one line of that many numbers.
  constexpr std::uint32_t kCount = 2'100'000;
  std::string line = "* SEARCH";
  // Each UID is doubled so that it differs from its position. The line carries 14,144,451 digits
  // and 2,100,000 spaces, over 16 million bytes in all.
  for (std::uint32_t uid = 1; uid <= kCount; ++uid) line += " " + std::to_string(uid * 2);
  line += "\r\n";
  auto response = parse_response(line);
  ASSERT_TRUE(response.has_value());
  ASSERT_EQ(response->numbers.size(), kCount);
  EXPECT_EQ(response->numbers.front(), 2u);
  EXPECT_EQ(response->numbers.back(), 2 * kCount);
  // values counts parsed Values. Keeping the numbers in a plain vector holds it to at most two,
  // however long the line is.
  EXPECT_LE(response->values, 2u);  // the response and its SEARCH word, not a value per number

  // The numbers one answer may keep are capped like its values.
  Limits few;
  // max_numbers is inclusive: three numbers pass, and a fourth fails the whole response.
  few.max_numbers = 3;
  EXPECT_TRUE(parse_response("* SEARCH 1 2 3\r\n", few).has_value());
  EXPECT_FALSE(parse_response("* SEARCH 1 2 3 4\r\n", few).has_value());
}

// A FETCH response of one message: its UID and flags, a structure of `parts` empty text parts, and its text.
std::string fetch_with_parts(std::size_t parts, std::string_view before = "", std::string_view after = "") {
  std::string line = "* 7 FETCH (UID 42 FLAGS (\\Seen) ";
  line += before;
  line += "BODYSTRUCTURE (";
  // Each part costs 1 value for its own list, 8 for its items and 2 inside the charset list, which
  // makes the eleven values the next test relies on.
  for (std::size_t i = 0; i < parts; ++i) line += "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0)";
  line += " \"mixed\") ";
  line += after;
  line += "BODY[TEXT]<0> {5}\r\nhello)\r\n";
  return line;
}

struct BudgetRow {
  const char* name;
  std::string whole;
  std::size_t budget;
  std::string values;  // the FETCH items kept, rendered; empty: the response is refused
};

// The rows show that the item whose value crosses max_message_values keeps its name with NIL, and
// that items after it, such as the body text, are still read. A literal inside the skipped item is
// still framed correctly. Broken grammar or an unclosed list inside it still refuses the whole
// response. In the fourth row the structure is kept, and ENVELOPE does not appear at all.
TEST(ImapParser, AMessageOverItsBudgetLosesTheItemThatTakesItPast) {
  // Each empty part costs eleven values. The message keeps what fits; the answer about it still reads.
  const std::string eight_lists = "(x) (x) (x) (x) (x) (x) (x) (x)";
  const std::vector<BudgetRow> rows = {
      {"structure within the budget", fetch_with_parts(2), 64, "UID #42 FLAGS (\\Seen) BODYSTRUCTURE (("},
      {"structure past the budget", fetch_with_parts(9000), 1u << 15,
       "UID #42 FLAGS (\\Seen) BODYSTRUCTURE NIL BODY[TEXT]<0> \"hello\""},
      {"just past a small budget", fetch_with_parts(6), 64,
       "UID #42 FLAGS (\\Seen) BODYSTRUCTURE NIL BODY[TEXT]<0> \"hello\""},
      {"items after a spent budget are left out", fetch_with_parts(5, "", "ENVELOPE (NIL NIL) "), 66,
       "UID #42 FLAGS (\\Seen) BODYSTRUCTURE (("},
      {"a literal inside the item passed over",
       "* 7 FETCH (UID 42 BODYSTRUCTURE ((\"a\" {3}\r\n)))) " + eight_lists + ") BODY[TEXT]<0> {5}\r\nhello)\r\n", 8,
       "UID #42 BODYSTRUCTURE NIL BODY[TEXT]<0> \"hello\""},
      {"broken grammar inside the item passed over",
       "* 7 FETCH (UID 42 BODYSTRUCTURE (" + eight_lists + " (\"a\" b\"c\")))\r\n", 8, ""},
      {"unclosed item passed over", "* 7 FETCH (UID 42 BODYSTRUCTURE (" + eight_lists + "\r\n", 8, ""},
  };
  for (const BudgetRow& row : rows) {
    SCOPED_TRACE(row.name);
    Limits limits;
    limits.max_message_values = row.budget;
    auto response = parse_response(row.whole, limits);
    if (row.values.empty()) {
      EXPECT_FALSE(response.has_value());
      continue;
    }
    ASSERT_TRUE(response.has_value());
    // data holds the message number, FETCH and the item list, and only the items are compared,
    // without their outer parentheses.
    ASSERT_EQ(response->data.size(), 3u);
    std::string items = render(response->data[2]);
    items = items.substr(1, items.size() - 2);
    // Rows ending in (( keep a long structure, so only its start and the absence of ENVELOPE are
    // checked.
    if (row.values.ends_with("((")) {
      EXPECT_TRUE(items.starts_with(row.values)) << items.substr(0, 200);
      EXPECT_EQ(items.find("ENVELOPE"), std::string::npos);
    } else {
      EXPECT_EQ(items.substr(0, 200), row.values);  // a kept structure of thousands of parts is not printed
      // Equal sizes show that nothing follows beyond the expected text.
      EXPECT_EQ(items.size(), row.values.size());
    }
    // Besides the message budget, four values are allowed for the response itself, its number,
    // FETCH and the item list, counted as in the SEARCH test. This also shows that a skipped
    // item's values are not counted.
    EXPECT_LE(response->values, row.budget + 4);
  }
}

TEST(ImapParser, KeepsAtomsDistinctFromOtherKinds) {
  auto response = parse_response("* LIST (\\Noselect) \"INBOX\" NIL\r\n").value();
  const auto& values = response.data;
  ASSERT_EQ(values.size(), 4u);
  // is_atom matches only the Atom kind, ignoring ASCII case but needing the whole text. A quoted
  // INBOX is a String, and NIL from the wire is a Nil.
  EXPECT_TRUE(values[0].is_atom("list"));
  EXPECT_TRUE(values[1].items[0].is_atom("\\NOSELECT"));
  EXPECT_FALSE(values[1].items[0].is_atom("\\Noselec"));
  EXPECT_FALSE(values[2].is_atom("INBOX"));  // a string is no atom
  EXPECT_FALSE(values[3].is_atom("NIL"));
}

TEST(ImapParser, ReadsBareFolderNamesWithBrackets) {
  // A bare name is an astring: "]" is one of its characters and "[" needs no partner.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"* LIST (\\HasNoChildren) \"/\" a]b", "a]b"},
      {"* LIST (\\HasNoChildren) \"/\" [Old", "[Old"},
      {"* LIST (\\HasNoChildren) \"/\" Foo[", "Foo["},
      {"* LIST (\\HasNoChildren) \"/\" [Work]", "[Work]"},
      {"* LSUB () \".\" ]]", "]]"},
      {"* LIST () \"/\" x[a b]y", ""},  // a space still ends a bare name: the entry is skipped
      {"* LIST () \"/\" \"[quoted]\"", "[quoted]"},
      {"* LIST () \"/\" {3}\r\na]b", "a]b"},
  };
  for (const auto& [line, name] : rows) {
    SCOPED_TRACE(line);
    auto response = parse_response(line + "\r\n");
    ASSERT_TRUE(response.has_value());
    // An empty expected name marks an entry the parser cannot read. The response then becomes
    // UntaggedUnknown instead of failing, so a folder listing can go on past it.
    if (name.empty()) {
      EXPECT_EQ(response->kind, Response::UntaggedUnknown);
      continue;
    }
    ASSERT_EQ(response->kind, Response::UntaggedData);
    ASSERT_EQ(response->data.size(), 4u);
    EXPECT_EQ(response->data[3].text, name);
  }
  // Elsewhere brackets keep their meaning: a section belongs to its atom, a lone "]" is no atom.
  EXPECT_EQ(parse_response("* 1 FETCH (BODY[HEADER.FIELDS (FROM)] \"x\")\r\n")->data[2].items[0].text,
            "BODY[HEADER.FIELDS (FROM)]");
  // In a FETCH, the stray bracket fails the whole response as Malformed, unlike an unreadable LIST
  // entry.
  EXPECT_EQ(parse_response("* 3 FETCH (UID 4 X])\r\n").error(), ParseError::Malformed);
}

struct StatusRow {
  const char* name;
  std::string line;  // without its final CRLF
  Response::Kind kind;
  std::string tag;
  Status status;
  std::string code;
  std::string code_args;
  std::string text;
};

// The rows show that status word and code are matched in any case and the code is upper-cased,
// while code arguments are kept as sent, quoted brackets included. Each byte of the text that is
// not valid UTF-8 becomes the same three-byte sequence, truncated characters included. An unclosed
// or empty bracket is ordinary text.
TEST(ImapParser, ReadsStatusResponses) {
  using R = Response;
  const std::vector<StatusRow> rows = {
      {"tagged ok", "A1 OK LOGIN completed", R::Tagged, "A1", Status::Ok, "", "", "LOGIN completed"},
      {"code upper-cased", "a2 no [authenticationfailed] Invalid credentials", R::Tagged, "a2", Status::No,
       "AUTHENTICATIONFAILED", "", "Invalid credentials"},
      {"code without text", "A3 OK [READ-WRITE]", R::Tagged, "A3", Status::Ok, "READ-WRITE", "", ""},
      {"no text at all", "A4 BAD", R::Tagged, "A4", Status::Bad, "", "", ""},
      {"empty text", "A4 OK ", R::Tagged, "A4", Status::Ok, "", "", ""},
      {"code with args", "A5 OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Logged in", R::Tagged, "A5", Status::Ok,
       "CAPABILITY", "IMAP4rev1 AUTH=PLAIN", "Logged in"},
      {"UTF-8 text", "A6 NO Zugriff verweigert \xc3\xbc", R::Tagged, "A6", Status::No, "", "",
       "Zugriff verweigert \xc3\xbc"},
      {"Latin-1 text read as written", "A6 NO Le dossier \xab INBOX \xbb n'existe pas", R::Tagged, "A6", Status::No, "",
       "", "Le dossier \xef\xbf\xbd INBOX \xef\xbf\xbd n'existe pas"},
      {"truncated UTF-8 after a code", "* OK [ALERT] f\xc3", R::UntaggedStatus, "", Status::Ok, "ALERT", "",
       "f\xef\xbf\xbd"},
      {"8-bit code argument kept as sent", "A6 OK [X \xff] t", R::Tagged, "A6", Status::Ok, "X", "\xff", "t"},
      {"unclosed code is text", "A7 NO [ALERT no close", R::Tagged, "A7", Status::No, "", "", "[ALERT no close"},
      {"empty brackets are text", "A8 OK [] odd", R::Tagged, "A8", Status::Ok, "", "", "[] odd"},
      {"greeting", "* OK IMAP server ready", R::UntaggedStatus, "", Status::Ok, "", "", "IMAP server ready"},
      {"list argument", "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited", R::UntaggedStatus, "",
       Status::Ok, "PERMANENTFLAGS", "(\\Deleted \\Seen \\*)", "Limited"},
      {"bracket inside quoted argument", "* NO [BADCHARSET (\"a]b\")] x", R::UntaggedStatus, "", Status::No,
       "BADCHARSET", "(\"a]b\")", "x"},
      {"lower-case status and code", "* ok [uidnext 4392] Predicted", R::UntaggedStatus, "", Status::Ok,
       "UIDNEXT", "4392", "Predicted"},
      {"bye", "* BYE Logging out", R::UntaggedStatus, "", Status::Bye, "", "", "Logging out"},
      {"bare bye", "* BYE", R::UntaggedStatus, "", Status::Bye, "", "", ""},
      {"preauth", "* PREAUTH [CAPABILITY IMAP4rev1] ready", R::UntaggedStatus, "", Status::Preauth,
       "CAPABILITY", "IMAP4rev1", "ready"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto response = parse_response(row.line + "\r\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->kind, row.kind);
    EXPECT_EQ(response->tag, row.tag);
    EXPECT_EQ(response->status, row.status);
    EXPECT_EQ(response->status_text.code, row.code);
    EXPECT_EQ(response->status_text.code_args, row.code_args);
    EXPECT_EQ(response->status_text.text, row.text);
  }
}

// After + a single space is dropped and the rest is kept as sent, so a second space survives and +
// alone gives empty text.
TEST(ImapParser, ReadsContinuations) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"+\r\n", ""},
      {"+ \r\n", ""},
      {"+ Ready for literal data\r\n", "Ready for literal data"},
      {"+ eyJzdGF0dXMiOiI0MDAifQ==\r\n", "eyJzdGF0dXMiOiI0MDAifQ=="},
      {"+  leading space kept\r\n", " leading space kept"},
  };
  for (const auto& [input, text] : rows) {
    auto response = parse_response(input);
    ASSERT_TRUE(response.has_value()) << input;
    EXPECT_EQ(response->kind, Response::Continuation);
    EXPECT_EQ(response->continuation, text);
  }
}

struct UnknownRow {
  const char* name;
  std::string line;
  std::string raw;
};

// An untagged line that fits no data form the parser reads is kept with its raw text, which is the
// response without "* " and its final CRLF, literal bytes included. Compare the refused FETCH and
// EXISTS cases below, where a known form with broken grammar fails instead.
TEST(ImapParser, KeepsBrokenResponsesNobodyUsesAsRawText) {
  const std::vector<UnknownRow> rows = {
      {"unbalanced list", "* XSTRANGE (unbalanced", "XSTRANGE (unbalanced"},
      {"stray bracket", "* NAMESPACE ]", "NAMESPACE ]"},
      {"trailing garbage", "* 3 EXPUNGE )", "3 EXPUNGE )"},
      {"no tokens", "* ", ""},
      {"broken literal spanning lines", "* X {3}\r\nab", "X {3}\r\nab"},
      // A folder list goes on without a one-line entry it cannot read.
      {"list with unclosed quote", "* LIST () \"/ INBOX", "LIST () \"/ INBOX"},
      {"list with CR in quoted", "* LIST () \"/\" \"a\rb\"", "LIST () \"/\" \"a\rb\""},
      {"lsub with a parenthesis in a bare name", "* LSUB () \"/\" a)", "LSUB () \"/\" a)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto response = parse_response(row.line + "\r\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->kind, Response::UntaggedUnknown);
    EXPECT_EQ(response->raw, row.raw);
  }
}

struct ErrorRow {
  const char* name;
  std::string whole;  // exactly as framed
  ParseError error;
};

// The rows fail outright for any of these: a framing break such as a missing CRLF, LF only, or two
// responses; an unknown status or a tagged BYE; a status or continuation line that carries a
// literal; broken FETCH grammar; and a SEARCH number of 2^64, one past the largest.
TEST(ImapParser, RefusesBrokenResponses) {
  using enum ParseError;
  const std::vector<ErrorRow> rows = {
      {"empty", "", Malformed},
      {"no CRLF", "A1 OK", Malformed},
      {"lone CRLF", "\r\n", Malformed},
      {"LF only", "A1 OK\n", Malformed},
      {"two responses", "A1 OK\r\nA2 OK\r\n", Malformed},
      {"unknown tagged status", "A1 MAYBE done\r\n", Malformed},
      {"tagged bye", "A1 BYE now\r\n", Malformed},
      {"tag without status", "A1\r\n", Malformed},
      {"plus in tag", "A+1 OK\r\n", Malformed},
      {"plus without space", "+x\r\n", Malformed},
      {"star without space", "*\r\n", Malformed},
      {"status word glued to text", "A1 OKdone\r\n", Malformed},
      {"NUL in status text", "A1 NO a\0b\r\n"s, Malformed},
      {"tagged status spanning a literal", "A1 OK {3}\r\nabc\r\n", Malformed},
      {"untagged status spanning a literal", "* BYE {3}\r\nabc\r\n", Malformed},
      {"continuation spanning a literal", "+ {3}\r\nabc\r\n", Malformed},
      {"bare CR in a status line", "A1 OK a\rb\r\n", Malformed},
      {"fetch with unclosed list", "* 1 FETCH (UID 4\r\n", Malformed},
      {"fetch with extra paren", "* 1 FETCH (UID 4))\r\n", Malformed},
      {"fetch with short literal", "* 1 FETCH (BODY[] {10}\r\nabc)\r\n", Malformed},
      {"fetch with values not apart", "* 1 FETCH (UID 4\"x\")\r\n", Malformed},
      {"fetch with bad escape", "* 1 FETCH (ENVELOPE (\"a\\x\"))\r\n", Malformed},
      {"fetch with unclosed section", "* 1 FETCH (BODY[TEXT {3}\r\nabc)\r\n", Malformed},
      {"fetch in lower case", "* 1 fetch (UID\r\n", Malformed},
      {"list entry spanning a literal it cannot use", "* LIST () \"/\" \"a {2}\r\nbc\"\r\n", Malformed},
      {"search number overflow", "* SEARCH 18446744073709551616\r\n", Malformed},
      {"search with string", "* SEARCH 1 \"2\r\n", Malformed},
      {"exists with garbage", "* 3 EXISTS )\r\n", Malformed},
      {"second response after data", "* 3 EXISTS\r\n* 4 EXISTS\r\n", Malformed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto response = parse_response(row.whole);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), row.error);
  }
}

TEST(ImapParser, CapsAreFailuresEvenInResponsesNobodyUses) {
  // max_depth 2 allows two nested lists and fails at three, and a literal of exactly max_literal
  // passes while one byte more fails. All of this holds even in a response of unknown kind X.
  const Limits limits{.max_line = 1024, .max_literal = 4, .max_depth = 2};
  auto error_of = [&](std::string_view whole, const Limits& caps) -> std::optional<ParseError> {
    auto response = parse_response(whole, caps);
    if (response) return std::nullopt;
    return response.error();
  };
  EXPECT_EQ(error_of("* X ((a))\r\n", limits), std::nullopt);
  EXPECT_EQ(error_of("* X (((a)))\r\n", limits), ParseError::Malformed);
  EXPECT_EQ(error_of("* X {4}\r\nabcd\r\n", limits), std::nullopt);
  EXPECT_EQ(error_of("* X {5}\r\nabcde\r\n", limits), ParseError::Malformed);
  // Nesting far beyond the default cap fails without exhausting the stack.
  std::string deep = "* X " + std::string(100000, '(') + std::string(100000, ')') + "\r\n";
  EXPECT_EQ(error_of(deep, Limits{}), ParseError::Malformed);
}

}  // namespace
}  // namespace quenrift_mail_core::imap::protocol
