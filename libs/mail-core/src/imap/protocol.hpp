#pragma once
// The IMAP response grammar, with no input or output: a framer that cuts a byte stream into whole responses
// (lines plus their literals), and a parser that turns one whole response into a typed value.
// Strict framing, tolerant meaning: an untagged response or response code we do not know is kept as raw
// text and skipped by callers; broken framing, a broken status line or a broken data response we rely on
// (FETCH, SEARCH, EXISTS, and a LIST entry that spans literals) is a parse failure. A one-line LIST entry
// that does not read is kept as raw text, so the folder list goes on without it. Every cap is a parse
// failure, never a crash.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenrift_mail_core::imap::protocol {

struct Limits {
  std::size_t max_line = 64u << 20;      // bytes of one line, literals not counted
  std::size_t max_literal = 256u << 20;  // bytes of one literal
  std::size_t max_depth = 100;           // nesting of parenthesised lists
  std::size_t max_response = (64u << 20) + (256u << 20);  // bytes of one response, lines and literals
  // Parsed values of one response, and of all the responses one command's answer keeps (each response
  // counting as one more): what parsing costs in memory grows with the values, not with the bytes (an
  // empty list "()" is two bytes on the wire and about seventy in memory). Room for a SEARCH of a million
  // UIDs.
  std::size_t max_values = 1u << 21;
  // Values one message's FETCH response may keep. An item that would take it past (a structure of
  // thousands of parts) is read to its end and kept as NIL; the message keeps its other items, so one
  // such message never costs the answer about the others.
  std::size_t max_message_values = 1u << 15;
  // Numbers the SEARCH responses of one command's answer may keep, held as four bytes each.
  std::size_t max_numbers = 1u << 24;
};

enum class ParseError {
  Malformed,  // framing, grammar, or a cap exceeded
};

// Cuts a stream into whole responses. A literal's bytes are kept as they arrive; nothing is allocated
// from the announced size.
class Framer {
public:
  explicit Framer(Limits limits = {}) : limits_(limits) {}

  void feed(std::string_view bytes);
  // The next whole response (its lines with their CRLF and its literal bytes), none when more bytes are
  // needed, or Malformed when a cap is exceeded or a literal announcement is broken (then it stays failed).
  std::expected<std::optional<std::string>, ParseError> next();
  // Drops every byte not yet returned (bytes received in plaintext before a TLS upgrade).
  void discard_buffered();
  std::size_t buffered() const;

private:
  std::unexpected<ParseError> fail();
  std::optional<std::size_t> find_line_end();  // the CR of the current line's CRLF
  bool may_announce_literal(std::string_view line);
  bool unfinished_line_too_long() const;
  std::string take_response(std::size_t end);

  Limits limits_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of the response being framed
  std::size_t scan_ = 0;     // where the search for the next CRLF resumes
  std::size_t line_start_ = 0;  // first byte of the current line (after the last literal)
  std::size_t line_bytes_ = 0;  // bytes of the response's earlier lines, literals not counted
  bool status_line_ = false;    // the response is a status response or a continuation request
  bool code_open_ = false;      // ... whose "[BADCHARSET" code is not closed yet
  bool failed_ = false;
};

// One token of a data response.
struct Value {
  enum Kind : std::uint8_t { Atom, Number, String, Nil, List };
  Kind kind = Nil;
  std::string text;          // Atom and Number: as sent (e.g. "\\Seen", "BODY[HEADER.FIELDS (FROM)]<0>"); String: the bytes
  std::uint64_t number = 0;  // Number
  std::vector<Value> items;  // List

  bool is_atom(std::string_view name) const;  // ASCII-case-blind
};

enum class Status : std::uint8_t { Ok, No, Bad, Bye, Preauth };

// "[CODE args] text" of a status response.
struct StatusText {
  std::string code;       // the code's atom in upper case, empty when there is no bracketed code
  std::string code_args;  // the raw text after the code's atom inside the brackets, without the space
  std::string text;       // the human-readable text after the code; UTF-8 (invalid bytes read as U+FFFD)
};

struct Response {
  enum Kind : std::uint8_t {
    Continuation,     // "+ text" or "+" alone
    Tagged,           // "tag OK|NO|BAD [code] text"
    UntaggedStatus,   // "* OK|NO|BAD|BYE|PREAUTH [code] text"
    UntaggedData,     // "* ..." parsed into values: "* 3 EXISTS" -> [3, EXISTS]; "* LIST (...) "/" x"
    UntaggedUnknown,  // "* ..." whose tokens did not parse and whose meaning we never use (or a LIST entry)
  };
  Kind kind = UntaggedUnknown;
  std::string tag;           // Tagged
  Status status = Status::Ok;  // Tagged and UntaggedStatus
  StatusText status_text;    // Tagged and UntaggedStatus
  std::string continuation;  // Continuation: the bytes after "+ " up to the line end
  std::vector<Value> data;   // UntaggedData
  // "* SEARCH n n …": `data` holds only the SEARCH atom, and the numbers are here, four bytes each.
  std::vector<std::uint32_t> numbers;
  std::string raw;           // UntaggedUnknown: the line after "* "
  std::size_t values = 1;    // the response itself and every value in `data`, at every depth
};

std::expected<Response, ParseError> parse_response(std::string_view whole, const Limits& limits = {});

// Sequence numbers or UIDs of "* SEARCH n n ..." are in `Response::numbers` (several SEARCH responses are
// merged by the caller). The FETCH, LIST and EXISTS shapes are read from `Response::data` by the operations
// that use them.

}  // namespace quenrift_mail_core::imap::protocol
