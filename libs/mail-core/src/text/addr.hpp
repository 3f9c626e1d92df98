#pragma once
// Address parsing. Written by hand because the MIME library's address-list parser repairs broken input
// (an unclosed quote or a stray "<" still yields addresses), while callers here must be told when a header
// is not an address list at all.
//
// `parse_address_list` reads an RFC 5322 address-list from header text that is unfolded but whose RFC 2047
// words are NOT yet decoded (RFC 2047 section 5: an encoded word is one word of a display name, so what
// it decodes to can never become an address); bytes from 0x80 up count as atom characters. Display names
// are returned as written, encoded words included. It accepts the obsolete forms RFC 5322
// still asks readers to accept: empty list elements, source routes inside angle brackets, white space and
// comments around the dots of a local part or domain, and dots in display names. Two tolerances beyond
// that: a bare word list without "@" is kept as a mailbox whose address has no domain (callers filter on
// "@"), and a domain literal may stand as a display-name word. Linear in the input; comment nesting is
// capped so no input can exhaust the stack or the time budget.
//
// The strict RFC 5321 mailbox check that outgoing mail needs belongs beside it as its own function; it
// shares nothing with this reader's tolerances.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quenrift_mail_core::addr {

struct Mailbox {
  std::string display_name;  // empty when none; quoted strings unquoted, words joined by single spaces
  std::string address;       // local part "@" domain as written, without comments or folding white space
  bool operator==(const Mailbox&) const = default;
};

struct Group {
  std::string display_name;
  std::vector<Mailbox> members;
  bool operator==(const Group&) const = default;
};

using Address = std::variant<Mailbox, Group>;

struct ParseError {
  std::size_t offset;      // byte offset in the input where the parse gave up
  std::string_view reason;  // a fixed English phrase, for logs and tests
};

inline constexpr std::size_t max_comment_depth = 32;

std::expected<std::vector<Address>, ParseError> parse_address_list(std::string_view text);

// An address put back together from its local part and domain (an IMAP ENVELOPE gives them apart, the
// local part without its quotes): the local part is quoted unless it is a dot-atom (RFC 5322 3.4.1), so
// that '"a@evil.example, b"' from bank.example stays one address. A local part that already is a quoted
// string stays as it is.
std::string join_address(std::string_view local_part, std::string_view domain);

// The same list read as a reader must: every well-formed mailbox is kept and only a broken element is
// skipped (an unclosed "<" or quote, a stray character), up to the next comma; a ";" or a missing comma
// between two mailboxes separates them. Never fails; linear in the input.
std::vector<Address> read_address_list(std::string_view text);

}  // namespace quenrift_mail_core::addr
