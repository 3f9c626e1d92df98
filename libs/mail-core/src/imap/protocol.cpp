// Written by hand: the response grammar is small, and the client needs exact control over caps, literal
// handling and which broken responses are tolerated, which no packaged IMAP parser offers.

#include "imap/protocol.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::imap::protocol {

namespace {

constexpr std::string_view kCrlf = "\r\n";

std::unexpected<ParseError> malformed() { return std::unexpected(ParseError::Malformed); }

bool is_ctl(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ATOM-CHAR, widened to what servers put into flags and names: "\" (system flags), "%" and "*" (wildcards,
// "\*") and 8-bit bytes. "]" only closes a section that "[" opened, so it is not an atom byte on its own.
bool is_atom_char(char c) {
  if (is_ctl(c)) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case ' ':
    case '"':
    case ']':
      return false;
    default:
      return true;
  }
}

// A tag is 7-bit ASTRING-CHARs without "+"; our own tags are plain letters and digits.
bool is_tag_char(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || is_ctl(c)) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case ' ':
    case '"':
    case '\\':
    case '%':
    case '*':
    case '+':
      return false;
    default:
      return true;
  }
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Decimal digits into a number; none when there are no digits, a non-digit, or the value overflows.
std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<Status> status_word(std::string_view word) {
  static constexpr std::pair<std::string_view, Status> kWords[] = {
      {"OK", Status::Ok}, {"NO", Status::No}, {"BAD", Status::Bad}, {"BYE", Status::Bye},
      {"PREAUTH", Status::Preauth}};
  for (const auto& [name, status] : kWords) {
    if (equals_case_blind(word, name)) return status;
  }
  return std::nullopt;
}

// The resp-text of a status line ("* OK …", "A1 NO …"), or none when the line is no status line.
std::optional<std::string_view> status_line_text(std::string_view line) {
  std::size_t word_start = 0;
  if (line.starts_with("* ")) {
    word_start = 2;
  } else {
    while (word_start < line.size() && is_tag_char(line[word_start])) ++word_start;
    if (word_start == 0 || word_start == line.size() || line[word_start] != ' ') return std::nullopt;
    ++word_start;
  }
  std::string_view rest = line.substr(word_start);
  std::size_t word_end = std::min(rest.find(' '), rest.size());
  if (!status_word(rest.substr(0, word_end))) return std::nullopt;
  rest.remove_prefix(word_end);
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  return rest;
}

// "{N}" or "{N+}" at the very end of a line: the announced size, none when the line ends otherwise, or
// Malformed when the digits do not fit.
std::expected<std::optional<std::uint64_t>, ParseError> literal_announcement(std::string_view line) {
  if (!line.ends_with('}')) return std::nullopt;
  line.remove_suffix(1);
  if (line.ends_with('+')) line.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < line.size() && is_digit(line[line.size() - 1 - digits])) ++digits;
  if (digits == 0 || digits == line.size() || line[line.size() - 1 - digits] != '{') return std::nullopt;
  auto size = parse_decimal(line.substr(line.size() - digits));
  if (!size) return malformed();
  return size;
}

}  // namespace

// --- framing ---------------------------------------------------------------------------------------------

void Framer::feed(std::string_view bytes) {
  if (failed_) return;  // nothing will ever be returned again, so keep nothing
  buffer_.append(bytes);
}

std::size_t Framer::buffered() const { return buffer_.size() - start_; }

void Framer::discard_buffered() {
  buffer_.clear();
  start_ = scan_ = line_start_ = line_bytes_ = 0;
}

std::unexpected<ParseError> Framer::fail() {
  failed_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  start_ = scan_ = line_start_ = line_bytes_ = 0;
  return malformed();
}

// A status line's human text may end in "{N}" ("NO Mailbox doesn't exist: Projects{2024}"); that announces
// nothing. Only a "[BADCHARSET (…)]" code may carry a literal, and only while it is still open; a
// continuation request never does.
bool Framer::may_announce_literal(std::string_view line) {
  if (line_start_ == start_) {
    status_line_ = line.starts_with('+');
    code_open_ = false;
    if (auto text = status_line_text(line)) {
      status_line_ = true;
      code_open_ = text->size() >= 11 && equals_case_blind(text->substr(0, 11), "[BADCHARSET");
    }
  }
  if (!status_line_) return true;
  code_open_ = code_open_ && line.find(']') == std::string_view::npos;
  return code_open_;
}

std::optional<std::size_t> Framer::find_line_end() {
  for (;;) {
    auto lf = buffer_.find('\n', scan_);
    if (lf == std::string::npos) {
      scan_ = buffer_.size();
      return std::nullopt;
    }
    scan_ = lf + 1;
    // A CR before the current line started (the last byte of a literal) does not end this line.
    if (lf > line_start_ && buffer_[lf - 1] == '\r') return lf - 1;
  }
}

bool Framer::unfinished_line_too_long() const {
  std::size_t pending = buffer_.size() - line_start_;
  if (pending > 0 && buffer_.back() == '\r') --pending;  // may be the start of the CRLF
  return line_bytes_ + pending > limits_.max_line;
}

std::string Framer::take_response(std::size_t end) {
  std::string response = buffer_.substr(start_, end - start_);
  start_ = scan_ = line_start_ = end;
  line_bytes_ = 0;
  // Compacting only once the consumed part outweighs the rest keeps the copying linear in the input.
  if (start_ >= buffer_.size() - start_) {
    buffer_.erase(0, start_);
    start_ = scan_ = line_start_ = 0;
  }
  return response;
}

std::expected<std::optional<std::string>, ParseError> Framer::next() {
  if (failed_) return malformed();
  for (;;) {
    if (buffer_.size() < line_start_) return std::nullopt;  // a literal's bytes are still arriving
    auto cr = find_line_end();
    if (!cr) {
      if (unfinished_line_too_long()) return fail();
      return std::nullopt;
    }
    std::string_view line(buffer_.data() + line_start_, *cr - line_start_);
    // The lines of one response count together, so a chain of small literals cannot grow it without end.
    line_bytes_ += line.size();
    if (line_bytes_ > limits_.max_line) return fail();
    std::size_t after_line = *cr + kCrlf.size();
    if (!may_announce_literal(line)) return take_response(after_line);
    auto announced = literal_announcement(line);
    if (!announced) return fail();
    if (!*announced) return take_response(after_line);
    if (**announced > limits_.max_literal) return fail();
    // Many literals, each within its cap, must not grow one response without end either.
    if (**announced > limits_.max_response || after_line - start_ > limits_.max_response - **announced)
      return fail();
    line_start_ = scan_ = after_line + static_cast<std::size_t>(**announced);
  }
}

// --- values ----------------------------------------------------------------------------------------------

bool Value::is_atom(std::string_view name) const { return kind == Atom && equals_case_blind(text, name); }

namespace {

// The tokens of an untagged data response: values separated by spaces, up to the CRLF that ends the input.
// Spaces are read loosely (servers send "* SEARCH " and "( a )"); everything else is strict.
class TokenReader {
public:
  TokenReader(std::string_view input, const Limits& limits) : input_(input), limits_(limits) {}

  // "LIST attributes delimiter name": the name is an astring, whose bare form may hold "]" and an
  // unpaired "[" ("a]b", "[Old", "Foo[").
  void read_fourth_as_astring() { astring_at_ = 3; }

  std::expected<std::vector<Value>, ParseError> read_response() {
    auto values = read_sequence(0, false);
    if (!values) return values;
    pos_ += kCrlf.size();
    if (pos_ != input_.size() || values->empty()) return malformed();
    return values;
  }

  // Whether the failure was a cap rather than a grammar error; a cap is never tolerated.
  bool cap_exceeded() const { return cap_exceeded_; }
  std::size_t values() const { return values_; }

private:
  bool at(char c) const { return pos_ < input_.size() && input_[pos_] == c; }
  bool at_line_end() const { return input_.substr(pos_).starts_with(kCrlf); }

  std::size_t skip_spaces() {
    std::size_t from = pos_;
    while (at(' ')) ++pos_;
    return pos_ - from;
  }

  std::unexpected<ParseError> cap() {
    cap_exceeded_ = true;
    return malformed();
  }

  // Values up to ")" (inside a list) or the CRLF (at the top), which is left unread. Lists may follow each
  // other without a space ("(("a" NIL "b" "c")("d" NIL "e" "f"))" in an envelope); other values may not.
  std::expected<std::vector<Value>, ParseError> read_sequence(std::size_t depth, bool in_list) {
    std::vector<Value> values;
    skip_spaces();
    bool separated = true;
    while (!(in_list ? at(')') : at_line_end())) {
      if (!separated) return malformed();
      bool astring = !in_list && values.size() == astring_at_;
      bool fetch_items = !in_list && values.size() == 2 && values[0].kind == Value::Number &&
                         values[1].is_atom("FETCH") && at('(');
      auto value = astring && is_bare_astring_start() ? read_atom(true)
                   : fetch_items                       ? read_fetch_items(depth + 1)
                                                       : read_value(depth);
      if (!value) return std::unexpected(value.error());
      bool was_list = value->kind == Value::List;
      if (++values_ > limits_.max_values) return cap();
      if (values_ > item_budget_) return over_budget();
      values.push_back(std::move(*value));
      separated = skip_spaces() > 0 || was_list;
    }
    return values;
  }

  std::unexpected<ParseError> over_budget() {
    over_budget_ = true;
    return malformed();
  }

  // The "(name value name value …)" of a FETCH response, within the message's budget of values: a list
  // value that would take the response past it (a structure of thousands of parts) is read to its end
  // without being kept and stands as NIL; once the budget is spent, the items after it are read and left
  // out. Either way the message keeps what fits, and the rest of the answer reads on.
  std::expected<Value, ParseError> read_fetch_items(std::size_t depth) {
    if (depth > limits_.max_depth) return cap();
    ++pos_;  // "("
    Value list;
    list.kind = Value::List;
    skip_spaces();
    bool separated = true;
    while (!at(')')) {
      if (!separated) return malformed();
      auto name = read_value(depth);
      if (!name) return std::unexpected(name.error());
      if (!skip_spaces() || at(')')) return malformed();  // a name without its value
      const std::size_t budget = std::min(limits_.max_message_values, limits_.max_values);
      const bool was_list = at('(');
      if (values_ + 2 > budget) {
        if (auto skipped = skip_value(depth); !skipped) return std::unexpected(skipped.error());
      } else {
        const std::size_t value_at = pos_;
        const std::size_t values_before = values_;
        item_budget_ = budget;
        auto value = read_value(depth);
        item_budget_ = kNoBudget;
        if (!value && over_budget_) {
          over_budget_ = false;
          pos_ = value_at;
          values_ = values_before;
          if (auto skipped = skip_value(depth); !skipped) return std::unexpected(skipped.error());
          value = Value{};  // NIL
        }
        if (!value) return std::unexpected(value.error());
        if ((values_ += 2) > limits_.max_values) return cap();
        list.items.push_back(std::move(*name));
        list.items.push_back(std::move(*value));
      }
      separated = skip_spaces() > 0 || was_list;
    }
    ++pos_;  // ")"
    return list;
  }

  // Reads past one value, checking its grammar as read_value does, and keeps nothing of it.
  std::expected<void, ParseError> skip_value(std::size_t depth) {
    if (pos_ >= input_.size()) return malformed();
    char c = input_[pos_];
    if (c == '(') {
      if (depth + 1 > limits_.max_depth) return cap();
      ++pos_;
      skip_spaces();
      bool separated = true;
      while (!at(')')) {
        if (!separated || pos_ >= input_.size()) return malformed();
        bool was_list = at('(');
        if (auto skipped = skip_value(depth + 1); !skipped) return skipped;
        separated = skip_spaces() > 0 || was_list;
      }
      ++pos_;
      return {};
    }
    if (c == '"') {
      ++pos_;
      while (pos_ < input_.size()) {
        char q = input_[pos_++];
        if (q == '"') return {};
        if (q == '\r' || q == '\n') return malformed();
        if (q == '\\') {
          if (pos_ >= input_.size() || (input_[pos_] != '\\' && input_[pos_] != '"')) return malformed();
          ++pos_;
        }
      }
      return malformed();
    }
    if (c == '{' || (c == '~' && input_.substr(pos_ + 1).starts_with('{'))) {
      auto bytes = literal_bytes();
      if (!bytes) return std::unexpected(bytes.error());
      return {};
    }
    std::size_t start = pos_;
    while (pos_ < input_.size() && is_atom_char(input_[pos_])) {
      if (input_[pos_] == '[') {
        if (auto section = read_section(); !section) return std::unexpected(section.error());
      } else {
        ++pos_;
      }
    }
    if (pos_ == start) return malformed();
    std::string_view text = input_.substr(start, pos_ - start);
    if (is_digit(text.front()) && text.find_first_not_of("0123456789") == std::string_view::npos &&
        !parse_decimal(text))
      return malformed();
    return {};
  }

  std::expected<Value, ParseError> read_value(std::size_t depth) {
    if (pos_ >= input_.size()) return malformed();
    char c = input_[pos_];
    if (c == '(') return read_list(depth + 1);
    if (c == '"') return read_quoted();
    if (c == '{' || (c == '~' && input_.substr(pos_ + 1).starts_with('{'))) return read_literal();
    return read_atom();
  }

  std::expected<Value, ParseError> read_list(std::size_t depth) {
    if (depth > limits_.max_depth) return cap();
    ++pos_;  // "("
    auto items = read_sequence(depth, true);
    if (!items) return std::unexpected(items.error());
    ++pos_;  // ")"
    Value value;
    value.kind = Value::List;
    value.items = std::move(*items);
    return value;
  }

  // A quoted string; `pos_` is at the opening quote. Only "\\" and "\"" are escapes; CR and LF end nothing
  // and are refused.
  std::expected<std::string, ParseError> read_quoted_bytes() {
    std::string bytes;
    ++pos_;
    while (pos_ < input_.size()) {
      char c = input_[pos_++];
      if (c == '"') return bytes;
      if (c == '\r' || c == '\n') return malformed();
      if (c == '\\') {
        if (pos_ >= input_.size() || (input_[pos_] != '\\' && input_[pos_] != '"')) return malformed();
        c = input_[pos_++];
      }
      bytes.push_back(c);
    }
    return malformed();
  }

  std::expected<Value, ParseError> read_quoted() {
    auto bytes = read_quoted_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    Value value;
    value.kind = Value::String;
    value.text = std::move(*bytes);
    return value;
  }

  // "{N}" CRLF and N bytes, or the binary form "~{N}"; "{N+}" is accepted as the framer accepts it.
  std::expected<Value, ParseError> read_literal() {
    auto bytes = literal_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    Value value;
    value.kind = Value::String;
    value.text = std::string(*bytes);
    return value;
  }

  std::expected<std::string_view, ParseError> literal_bytes() {
    if (at('~')) ++pos_;
    ++pos_;  // "{"
    std::size_t digits_start = pos_;
    while (pos_ < input_.size() && is_digit(input_[pos_])) ++pos_;
    auto size = parse_decimal(input_.substr(digits_start, pos_ - digits_start));
    if (at('+')) ++pos_;
    if (!at('}')) return malformed();
    ++pos_;
    if (!at_line_end()) return malformed();
    pos_ += kCrlf.size();
    if (!size) return malformed();
    if (*size > limits_.max_literal) return cap();
    if (*size > input_.size() - pos_) return malformed();
    std::string_view bytes = input_.substr(pos_, static_cast<std::size_t>(*size));
    pos_ += static_cast<std::size_t>(*size);
    return bytes;
  }

  // "[...]" inside an atom, as in "BODY[HEADER.FIELDS (DATE FROM)]": spaces, lists and quoted strings are
  // part of the atom up to the matching "]".
  std::expected<void, ParseError> read_section() {
    std::size_t brackets = 0;
    std::size_t parens = 0;
    while (pos_ < input_.size()) {
      char c = input_[pos_];
      if (c == '"') {
        if (auto quoted = read_quoted_bytes(); !quoted) return std::unexpected(quoted.error());
        continue;
      }
      if (is_ctl(c)) return malformed();
      ++pos_;
      if (c == '(') {
        ++parens;
      } else if (c == ')') {
        if (parens == 0) return malformed();
        --parens;
      } else if (c == '[' && parens == 0) {
        ++brackets;
      } else if (c == ']' && parens == 0) {
        if (--brackets == 0) return {};
      }
    }
    return malformed();
  }

  bool is_bare_astring_start() const {
    return pos_ < input_.size() && input_[pos_] != '"' && input_[pos_] != '(' && input_[pos_] != '{' &&
           !(input_[pos_] == '~' && input_.substr(pos_ + 1).starts_with('{'));
  }

  // An atom, or with `astring` the bare form of an astring, in which brackets are plain bytes.
  std::expected<Value, ParseError> read_atom(bool astring = false) {
    std::size_t start = pos_;
    while (pos_ < input_.size() && (is_atom_char(input_[pos_]) || (astring && input_[pos_] == ']'))) {
      if (input_[pos_] == '[' && !astring) {
        if (auto section = read_section(); !section) return std::unexpected(section.error());
      } else {
        ++pos_;
      }
    }
    std::string_view text = input_.substr(start, pos_ - start);
    if (text.empty()) return malformed();
    Value value;
    if (is_digit(text.front()) && text.find_first_not_of("0123456789") == std::string_view::npos) {
      auto number = parse_decimal(text);
      if (!number) return malformed();
      value.kind = Value::Number;
      value.number = *number;
      value.text = std::string(text);  // a mailbox called "007" keeps its name
    } else if (equals_case_blind(text, "NIL")) {
      value.kind = Value::Nil;
    } else {
      value.kind = Value::Atom;
      value.text = std::string(text);
    }
    return value;
  }

  std::string_view input_;
  const Limits& limits_;
  std::size_t pos_ = 0;
  std::size_t astring_at_ = static_cast<std::size_t>(-1);
  static constexpr std::size_t kNoBudget = static_cast<std::size_t>(-1);
  std::size_t values_ = 0;
  std::size_t item_budget_ = kNoBudget;  // while a FETCH item is read: what the message may keep in all
  bool cap_exceeded_ = false;
  bool over_budget_ = false;
};

// --- status responses ------------------------------------------------------------------------------------

// The line of a response that must be one line, without its CRLF; Malformed when it spans literals or
// holds a stray CR or LF.
std::expected<std::string_view, ParseError> single_line(std::string_view whole) {
  std::string_view line = whole.substr(0, whole.size() - kCrlf.size());
  if (line.find_first_of("\r\n") != std::string_view::npos) return malformed();
  return line;
}

// Where the "]" closing a response code's arguments is: the first one outside quoted strings and lists.
std::size_t code_end(std::string_view text, std::size_t from) {
  std::size_t parens = 0;
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      if (parens > 0) --parens;
    } else if (c == ']' && parens == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// "[CODE args] text". A bracket that does not open a well-formed code leaves everything as text: the code
// is advice, and a server's odd wording must not cost the status itself.
StatusText read_status_text(std::string_view rest) {
  StatusText out;
  out.text = std::string(rest);
  if (!rest.starts_with('[')) return out;
  std::size_t atom_end = 1;
  while (atom_end < rest.size() && is_atom_char(rest[atom_end]) && rest[atom_end] != '[') ++atom_end;
  if (atom_end == 1 || atom_end == rest.size()) return out;
  std::size_t close = atom_end;
  if (rest[atom_end] == ' ') {
    close = code_end(rest, atom_end + 1);
    if (close == std::string_view::npos) return out;
    out.code_args = std::string(rest.substr(atom_end + 1, close - atom_end - 1));
  } else if (rest[atom_end] != ']') {
    return out;
  }
  out.code = upper(rest.substr(1, atom_end - 1));
  std::string_view text = rest.substr(close + 1);
  if (text.starts_with(' ')) text.remove_prefix(1);
  out.text = std::string(text);
  return out;
}

// Everything after the status word of a status line. Its human text is read as people write it: bytes
// that are not UTF-8 (a server speaking Latin-1) become U+FFFD and the server's words are kept; the code
// and its arguments stay as sent.
std::expected<StatusText, ParseError> read_status_rest(std::string_view rest) {
  if (rest.find('\0') != std::string_view::npos) return malformed();
  if (rest.starts_with(' ')) {
    rest.remove_prefix(1);
  } else if (!rest.empty()) {
    return malformed();
  }
  StatusText status = read_status_text(rest);
  if (!utf8::valid(status.text)) status.text = utf8::to_lossy(status.text);
  return status;
}

// "status [SP resp-text]" after the tag or "* ".
std::expected<Response, ParseError> read_status(std::string_view line, Response::Kind kind) {
  std::size_t word_end = std::min(line.find(' '), line.size());
  auto status = status_word(line.substr(0, word_end));
  if (!status) return malformed();
  if (kind == Response::Tagged && *status != Status::Ok && *status != Status::No && *status != Status::Bad) {
    return malformed();
  }
  auto text = read_status_rest(line.substr(word_end));
  if (!text) return std::unexpected(text.error());
  Response response;
  response.kind = kind;
  response.status = *status;
  response.status_text = std::move(*text);
  return response;
}

std::expected<Response, ParseError> read_continuation(std::string_view whole) {
  auto line = single_line(whole);
  if (!line) return std::unexpected(line.error());
  Response response;
  response.kind = Response::Continuation;
  if (line->size() > 1) response.continuation = std::string(line->substr(2));
  return response;
}

std::expected<Response, ParseError> read_tagged(std::string_view whole) {
  auto line = single_line(whole);
  if (!line) return std::unexpected(line.error());
  std::size_t tag_end = 0;
  while (tag_end < line->size() && is_tag_char((*line)[tag_end])) ++tag_end;
  if (tag_end == 0 || tag_end == line->size() || (*line)[tag_end] != ' ') return malformed();
  auto response = read_status(line->substr(tag_end + 1), Response::Tagged);
  if (response) response->tag = std::string(line->substr(0, tag_end));
  return response;
}

// --- untagged responses ----------------------------------------------------------------------------------

std::string_view leading_word(std::string_view text) {
  return text.substr(0, std::min(text.find_first_of(" ()\r\n"), text.size()));
}

// Whether a broken untagged response is one whose meaning callers use, judged from its leading words alone
// because its tokens did not parse. A folder list goes on without an entry it cannot read, as long as that
// entry is one line: one that spans literals may have been cut where its grammar says no literal begins.
bool relied_on(std::string_view raw) {
  std::string_view first = leading_word(raw);
  std::string_view rest = raw.substr(first.size());
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  std::string_view second = leading_word(rest);
  if (equals_case_blind(first, "LIST") || equals_case_blind(first, "LSUB"))
    return raw.find(kCrlf) != std::string_view::npos;
  if (equals_case_blind(first, "SEARCH")) return true;
  return equals_case_blind(second, "FETCH") || equals_case_blind(second, "EXISTS");
}

// "SEARCH n n …" read straight into numbers, none when the line holds anything else (a number past 32
// bits, a modifier): then it is read as any other data response. A folder of millions of messages answers
// with one such line, and a value per number would cost some seventy bytes where four do.
std::optional<std::expected<Response, ParseError>> read_search_numbers(std::string_view after_star,
                                                                       const Limits& limits) {
  constexpr std::string_view kWord = "SEARCH";
  std::string_view rest = after_star.substr(0, after_star.size() - kCrlf.size());
  if (!equals_case_blind(rest.substr(0, std::min(rest.size(), kWord.size())), kWord)) return std::nullopt;
  rest.remove_prefix(kWord.size());
  if (!rest.empty() && rest.front() != ' ') return std::nullopt;
  Response response;
  response.kind = Response::UntaggedData;
  response.data.push_back(Value{Value::Atom, std::string(after_star.substr(0, kWord.size())), 0, {}});
  response.values += 1;
  std::size_t at = 0;
  while (at < rest.size()) {
    if (rest[at] == ' ') {
      ++at;
      continue;
    }
    std::uint64_t number = 0;
    std::size_t digits = 0;
    while (at < rest.size() && is_digit(rest[at])) {
      number = number * 10 + static_cast<std::uint64_t>(rest[at] - '0');
      if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      ++at;
      ++digits;
    }
    if (digits == 0 || (at < rest.size() && rest[at] != ' ')) return std::nullopt;
    if (response.numbers.size() == limits.max_numbers) return malformed();
    response.numbers.push_back(static_cast<std::uint32_t>(number));
  }
  return response;
}

std::expected<Response, ParseError> read_untagged(std::string_view whole, const Limits& limits) {
  std::string_view after_star = whole.substr(2);
  std::string_view word = after_star.substr(0, std::min(after_star.find_first_of(" \r"), after_star.size()));
  if (status_word(word)) {
    auto line = single_line(whole);
    if (!line) return std::unexpected(line.error());
    return read_status(line->substr(2), Response::UntaggedStatus);
  }
  if (equals_case_blind(word, "SEARCH") && whole.find_first_of("\r\n") == whole.size() - kCrlf.size())
    if (auto numbers = read_search_numbers(after_star, limits)) return std::move(*numbers);
  TokenReader reader(after_star, limits);
  bool listing = equals_case_blind(word, "LIST") || equals_case_blind(word, "LSUB");
  if (listing) reader.read_fourth_as_astring();
  auto values = reader.read_response();
  Response response;
  if (values) {
    response.kind = Response::UntaggedData;
    response.data = std::move(*values);
    response.values += reader.values();
    return response;
  }
  std::string_view raw = after_star.substr(0, after_star.size() - kCrlf.size());
  if (reader.cap_exceeded() || relied_on(raw)) return std::unexpected(values.error());
  response.kind = Response::UntaggedUnknown;
  response.raw = std::string(raw);
  return response;
}

}  // namespace

std::expected<Response, ParseError> parse_response(std::string_view whole, const Limits& limits) {
  if (whole.size() <= kCrlf.size() || !whole.ends_with(kCrlf)) return malformed();
  if (whole.starts_with("+ ") || whole == "+\r\n") return read_continuation(whole);
  if (whole.starts_with("* ")) return read_untagged(whole, limits);
  return read_tagged(whole);
}

}  // namespace quenrift_mail_core::imap::protocol
