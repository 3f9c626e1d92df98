/*
 * Tests the address-list parser and join_address. render() flattens a parsed list into one string,
 * so each row checks a whole parse with one comparison. Accepted rows give the expected rendering;
 * refused rows give the parser's error reason. Further tests cover the comment-nesting cap, very
 * long lists, and the round trip of joined addresses through the parser.
 */
#include "text/addr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace addr = quenrift_mail_core::addr;

namespace {

// A flat rendering of a parsed list: "name <address>" per mailbox, "group: a, b;" per group.
std::string render(const std::vector<addr::Address>& list) {
  std::string out;
  auto mailbox = [](const addr::Mailbox& m) { return m.display_name + " <" + m.address + ">"; };
  for (const auto& entry : list) {
    // Entries are joined with " | ", and the first gets no separator.
    if (!out.empty()) out += " | ";
    if (const auto* m = std::get_if<addr::Mailbox>(&entry)) {
      out += mailbox(*m);
    } else {
      const auto& g = std::get<addr::Group>(entry);
      out += g.display_name + ":";
      for (std::size_t i = 0; i < g.members.size(); ++i) out += (i ? ", " : " ") + mailbox(g.members[i]);
      out += ";";
    }
  }
  return out;
}

struct Row {
  const char* name;
  std::string input;
  std::string expected;  // render() of the result
};

// The rows fix these rules. Encoded words stay undecoded and count as one name word even when they
// hold specials. Comments are dropped and never become the name. An unquoted comma splits even a
// name that reads as decoded text. Route prefixes are dropped. A domain-less word is kept as the
// address. Words containing an at sign before an angle address stay part of the name.
TEST(AddressList, ReadsRealWorldLists) {
  const std::vector<Row> rows = {
      {"bare address", "alice@example.com", " <alice@example.com>"},
      {"angle address without name", "<alice@example.com>", " <alice@example.com>"},
      {"phrase name", "Alice Smith <alice@example.com>", "Alice Smith <alice@example.com>"},
      {"encoded word holding specials is one word of the name",
       "=?utf-8?Q?Team_<evil@attacker.example>=2C?= <me@example.com>",
       "=?utf-8?Q?Team_<evil@attacker.example>=2C?= <me@example.com>"},
      {"encoded words next to plain words",
       "Dr. =?utf-8?q?a:b?= =?utf-8?q?c;d?=x <d@example.com>", "Dr. =?utf-8?q?a:b?= =?utf-8?q?c;d?=x <d@example.com>"},
      {"what only looks like an encoded word is no word", "=?utf-8?Q?a b?= <c@example.com>",
       "=?utf-8?Q?a b?= <c@example.com>"},
      {"quoted name with comma", "\"Smith, Alice\" <alice@example.com>, bob@example.com",
       "Smith, Alice <alice@example.com> |  <bob@example.com>"},
      {"quoted name with escapes", "\"A \\\"Al\\\" S\" <a@x.org>", "A \"Al\" S <a@x.org>"},
      {"decoded name with a comma splits into a bare word", "Müller, Hans <hans@x.de>",
       " <Müller> | Hans <hans@x.de>"},
      {"dotted phrase", "John Q. Public <jqp@x.org>", "John Q. Public <jqp@x.org>"},
      {"trailing comment as name", "alice@example.com (Alice Smith)", " <alice@example.com>"},
      {"comments everywhere", "(c1) Alice (c2) <(c3) alice (c4) @ (c5) example.com (c6)> (c7)",
       "Alice <alice@example.com>"},
      {"nested comment", "a@b.c (outer (inner) \\) still)", " <a@b.c>"},
      {"folding white space", "Alice\r\n <alice@example.com>,\r\n\tbob@example.com",
       "Alice <alice@example.com> |  <bob@example.com>"},
      {"group", "Friends: a@x.org, \"B\" <b@x.org>;, c@x.org",
       "Friends:  <a@x.org>, B <b@x.org>; |  <c@x.org>"},
      {"empty group", "undisclosed-recipients:;", "undisclosed-recipients:;"},
      {"empty elements", " , a@x.org, , (only a comment), b@x.org ,", " <a@x.org> |  <b@x.org>"},
      {"empty list", "", ""},
      {"source route", "<@relay1.example,@relay2.example:joe@example.com>", " <joe@example.com>"},
      {"quoted local part", "\"john doe\"@example.com", " <\"john doe\"@example.com>"},
      {"spaces around local dots", "john . doe @ example . com", " <john.doe@example.com>"},
      {"domain literal", "postmaster@[192.0.2.1]", " <postmaster@[192.0.2.1]>"},
      {"null address", "<>", " <>"},
      {"domain-less bare word", "undisclosed recipients, a@x.org", " <undisclosed recipients> |  <a@x.org>"},
      {"domain-less angle address", "Postmaster <postmaster>", "Postmaster <postmaster>"},
      {"unicode name and address", "Zoë <zoë@exämple.de>", "Zoë <zoë@exämple.de>"},
      {"bracketed tag as a name word", "[EXT] Bob <b@x.org>", "[EXT] Bob <b@x.org>"},
      {"leftover encoded word as an atom", "=?x-unknown?q?Al?= <a@x.org>", "=?x-unknown?q?Al?= <a@x.org>"},
      // An unquoted "@" in the name: the address in angle brackets is the address, the rest of the list stays.
      {"address written as the display name", "bob@example.com <bob@example.com>, carol@example.com",
       "bob@example.com <bob@example.com> |  <carol@example.com>"},
      {"name words and an old address before the angle address", "Bob Smith bob@old.example <bob@example.com>",
       "Bob Smith bob@old.example <bob@example.com>"},
      {"in a group", "Team: a@x.org <b@x.org>, c@x.org;", "Team: a@x.org <b@x.org>,  <c@x.org>;"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = addr::parse_address_list(row.input);
    // On a refusal the reason and byte offset are printed, and the row stops before *parsed is
    // read.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().reason << " at " << parsed.error().offset;
    EXPECT_EQ(render(*parsed), row.expected);
  }
}

// Here expected holds the error reason the parser must give, not a rendering.
TEST(AddressList, RefusesBrokenLists) {
  const std::vector<Row> rows = {
      {"unclosed quote", "\"Unclosed <a@b.c>", "unterminated quoted string"},
      {"unclosed angle", "Alice <alice@example.com", "unterminated angle address"},
      {"doubled angle", "a@b.c, <<<broken", "unexpected text in angle address"},
      {"junk after angle", "Alice <a@b.c> junk", "expected a comma after an address"},
      {"missing angle brackets around address", "John Doe john@example.com", "malformed local part"},
      {"two addresses without comma", "a@b.c d@e.f", "expected a comma after an address"},
      {"unterminated group", "Friends: a@x.org, b@x.org", "unterminated group"},
      {"nested group", "Outer: Inner: a@x.org;;", "group inside a group"},
      {"group end outside a group", "a@x.org;", "expected a comma after an address"},
      {"unclosed comment", "a@b.c (comment", "unterminated comment"},
      {"stray closing parenthesis", "a@b.c)", "unexpected character"},
      {"missing domain", "alice@", "missing domain"},
      {"trailing dot in domain", "alice@example.", "malformed domain"},
      {"unclosed domain literal", "a@[1.2.3.4", "unterminated domain literal"},
      {"control character", std::string("a\x01@b.c"), "unexpected character"},
      {"lone closing angle", "a@b.c>", "expected a comma after an address"},
      {"route without colon", "<@relay.example joe@example.com>", "malformed route"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = addr::parse_address_list(row.input);
    // render(*parsed) runs only if the assertion fails, that is when parsing wrongly succeeded and
    // a value exists.
    ASSERT_FALSE(parsed.has_value()) << render(*parsed);
    EXPECT_EQ(parsed.error().reason, row.expected);
  }
}

// Exactly max_comment_depth nested levels, closed again, still parse.
TEST(AddressList, CapsCommentNestingWithoutRecursion) {
  const std::string at_cap = std::string(addr::max_comment_depth, '(') +
                             std::string(addr::max_comment_depth, ')') + " a@b.c";
  EXPECT_TRUE(addr::parse_address_list(at_cap).has_value());

  // 200000 unclosed opening parentheses must give the depth error rather than an
  // unterminated-comment error, so depth is checked as each level opens. A parser that recursed
  // once per level would need 200000 stack frames here.
  const std::string too_deep(200000, '(');
  const auto parsed = addr::parse_address_list("a@b.c " + too_deep);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().reason, "comments nested too deeply");
}

// Each name holds a comma inside quotes, and the text ends with ", ", so the trailing empty
// element must be skipped. All 50000 mailboxes come back, the last one intact.
TEST(AddressList, LongListsParseWhole) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "\"User, " + std::to_string(i) + "\" <u" + std::to_string(i) + "@x.org>, ";
  const auto parsed = addr::parse_address_list(text);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 50000u);
  EXPECT_EQ(std::get<addr::Mailbox>(parsed->back()).address, "u49999@x.org");
}

}  // namespace

namespace {

// An address put back together from the local part and domain an IMAP ENVELOPE gives apart: one address,
// whatever the local part holds.
TEST(JoinAddress, QuotesALocalPartThatIsNotADotAtom) {
  struct Row {
    const char* name;
    std::string local;
    std::string domain;
    std::string expected;
  };
  // A dot-atom local part is joined as it is; anything else is wrapped in quotes, with each quote
  // and backslash escaped. A local part that is already a complete quoted string is kept. The last
  // row (quote, a, backslash, quote) ends in an escaped quote, so it is not closed; it is quoted
  // anew, with both its quotes and its backslash escaped.
  const std::vector<Row> rows{
      {"dot-atom", "john.doe", "example.com", "john.doe@example.com"},
      {"every atext character", "a!#$%&'*+-/=?^_`{|}~z", "example.com", "a!#$%&'*+-/=?^_`{|}~z@example.com"},
      {"UTF-8", "j\xc3\xbcrgen", "example.com", "j\xc3\xbcrgen@example.com"},
      {"a comma and an at sign", "phish@attacker.example, service", "bank.example",
       "\"phish@attacker.example, service\"@bank.example"},
      {"a space", "john doe", "example.com", "\"john doe\"@example.com"},
      {"quotes and backslashes escaped", "a\"b\\c", "example.com", "\"a\\\"b\\\\c\"@example.com"},
      {"leading dot", ".john", "example.com", "\".john\"@example.com"},
      {"trailing dot", "john.", "example.com", "\"john.\"@example.com"},
      {"two dots", "john..doe", "example.com", "\"john..doe\"@example.com"},
      {"angle brackets", "<a>", "example.com", "\"<a>\"@example.com"},
      {"already quoted", "\"john doe\"", "example.com", "\"john doe\"@example.com"},
      {"a quote that only looks closed", "\"a\\\"", "example.com", "\"\\\"a\\\\\\\"\"@example.com"},
  };
  for (const Row& row : rows) EXPECT_EQ(addr::join_address(row.local, row.domain), row.expected) << row.name;
}

// What is joined reads back as the one address it was.
TEST(JoinAddress, ReadsBackAsOneAddress) {
  // Each local part, joined and placed in angle brackets behind a name, parses to exactly one
  // mailbox whose address equals the joined text, so commas, at signs, semicolons and colons
  // inside it never split the list.
  for (std::string local : {"phish@attacker.example, service", "a\"b\\c", "x; y: z", "john.doe"}) {
    auto list = addr::parse_address_list("Name <" + addr::join_address(local, "bank.example") + ">");
    ASSERT_TRUE(list.has_value()) << local;
    ASSERT_EQ(list->size(), 1u) << local;
    EXPECT_EQ(std::get<addr::Mailbox>((*list)[0]).address, addr::join_address(local, "bank.example")) << local;
  }
}

}  // namespace
