#include "text/addr.hpp"

#include <optional>
#include <utility>

#include "text/codec.hpp"

namespace quenrift_mail_core::addr {
namespace {

// The input is cut into tokens first (comments and white space dropped, quoted strings unescaped), so the
// grammar below never looks at a byte twice.
enum class Kind { Atom, Quoted, Literal, Special, Broken, End };

struct Token {
  Kind kind = Kind::End;
  std::string text;     // atom text, quoted-string content, "[...]" literal as written, or the special
  bool space_before = false;  // white space or a comment separates it from the previous token
  std::size_t offset = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool is_special(char c) {
  switch (c) {
    case '<': case '>': case '@': case ',': case ';': case ':': case '.':
      return true;
    default:
      return false;
  }
}

bool is_atom_char(char c) {
  if (is_space(c) || is_control(c) || is_special(c)) return false;
  switch (c) {
    case '"': case '(': case ')': case '[': case ']': case '\\':
      return false;
    default:
      return true;  // atext, and every byte of a non-ASCII character
  }
}

std::unexpected<ParseError> fail(std::size_t offset, std::string_view reason) {
  return std::unexpected(ParseError{offset, reason});
}

// Returns the offset just past the comment that opens at `at`. Nesting is tracked by a counter.
std::expected<std::size_t, ParseError> skip_comment(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;  // quoted pair: whatever follows is plain comment text
    } else if (c == '(') {
      if (++depth > max_comment_depth) return fail(i, "comments nested too deeply");
    } else if (c == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return fail(at, "unterminated comment");
}

// Reads a quoted string or domain literal opening at `at` up to `close`; quoted pairs are unescaped into
// `content` unless `keep_escapes`.
std::expected<std::size_t, ParseError> read_delimited(std::string_view text, std::size_t at, char close,
                                                      bool keep_escapes, std::string& content) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == close) return i + 1;
    if (c == '\\') {
      if (i + 1 >= text.size()) break;
      if (keep_escapes) content += c;
      content += text[++i];
    } else if (close == ']' && c == '[') {
      return fail(i, "bracket inside a domain literal");
    } else {
      content += c;
    }
  }
  return fail(at, close == '"' ? "unterminated quoted string" : "unterminated domain literal");
}

// `tolerant`: what cannot be a token (an unterminated quoted string, comment or literal, a stray
// character) becomes a Broken token instead of failing the whole text; an unterminated one runs to the end.
std::expected<std::vector<Token>, ParseError> tokenize(std::string_view text, bool tolerant = false) {
  std::vector<Token> tokens;
  const auto broken = [&](std::size_t at, std::size_t end) {
    tokens.push_back(Token{.kind = Kind::Broken, .text = {}, .space_before = false, .offset = at});
    return end;
  };
  bool space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      space = true;
      ++i;
      continue;
    }
    if (c == '(') {
      auto end = skip_comment(text, i);
      if (!end && !tolerant) return std::unexpected(end.error());
      space = true;
      i = end ? *end : broken(i, text.size());
      continue;
    }
    Token token{.kind = Kind::Atom, .text = {}, .space_before = space, .offset = i};
    space = false;
    if (c == '"' || c == '[') {
      if (c == '[') token.text += '[';
      auto end = read_delimited(text, i, c == '"' ? '"' : ']', c == '[', token.text);
      if (!end && tolerant) {
        i = broken(i, text.size());
        continue;
      }
      if (!end) return std::unexpected(end.error());
      if (c == '[') token.text += ']';
      token.kind = c == '"' ? Kind::Quoted : Kind::Literal;
      i = *end;
    } else if (is_special(c)) {
      token.kind = Kind::Special;
      token.text = std::string(1, c);
      ++i;
    } else if (is_atom_char(c)) {
      // An encoded word is one word whatever it encloses: the list is parsed before any word is decoded,
      // so "<", "," or ":" inside an encoded display name can never make or break an address.
      const std::size_t start = i;
      while (i < text.size()) {
        if (const std::size_t word = text::codec::encoded_word_length(text, i); word > 0) {
          i += word;
        } else if (is_atom_char(text[i])) {
          ++i;
        } else {
          break;
        }
      }
      token.text = std::string(text.substr(start, i - start));
    } else {
      if (!tolerant) return fail(i, "unexpected character");
      i = broken(i, i + 1);
      continue;
    }
    tokens.push_back(std::move(token));
  }
  tokens.push_back(Token{.kind = Kind::End, .text = {}, .space_before = space, .offset = text.size()});
  return tokens;
}

bool is_word(const Token& token) { return token.kind == Kind::Atom || token.kind == Kind::Quoted; }

std::string quote(std::string_view content) {
  std::string out = "\"";
  for (const char c : content) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool is_atext(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return true;  // UTF-8 (RFC 6532)
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = 0;
  for (const char c : text) {
    if (c == '.' ? previous == '.' : !is_atext(c)) return false;
    previous = c;
  }
  return true;
}

// '"' content '"' where every '"' and '\\' inside is escaped.
bool is_quoted_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '"') return false;
    if (text[i] == '\\' && ++i + 1 >= text.size()) return false;
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Every element that parses is kept; a broken one is skipped to the next comma, and a ";" or no
  // comma at all between two elements separates them.
  std::vector<Address> tolerant_list() {
    std::vector<Address> list;
    for (;;) {
      while (at_special(',') || at_special(';')) ++pos_;
      if (at_end()) return list;
      const std::size_t start = pos_;
      auto address = address_entry(false, true);
      if (address && *address) list.push_back(std::move(**address));
      if (!address) pos_ = start;  // what the broken element took (a comma as a route) is looked at again
      if (!address || pos_ == start) skip_element(start);
    }
  }

  std::expected<std::vector<Address>, ParseError> address_list() {
    std::vector<Address> list;
    for (;;) {
      skip_commas();
      if (at_end()) return list;
      auto address = address_entry(false);
      if (!address) return std::unexpected(address.error());
      if (*address) list.push_back(std::move(**address));
      if (at_end()) return list;
      if (!at_special(',')) return fail(peek().offset, "expected a comma after an address");
    }
  }

 private:
  using Phrase = std::pair<std::size_t, std::size_t>;  // token range [first, last)

  const Token& peek() const { return tokens_[pos_]; }
  bool at_end() const { return peek().kind == Kind::End; }
  bool at_special(char c) const { return peek().kind == Kind::Special && peek().text[0] == c; }
  void skip_commas() {
    while (at_special(',')) ++pos_;
  }

  // Words, dots and (tolerated) domain literals: a display name, a local part, or a bare word list.
  Phrase phrase() {
    const std::size_t first = pos_;
    while (is_word(peek()) || peek().kind == Kind::Literal || at_special('.')) ++pos_;
    return {first, pos_};
  }

  std::string display_text(Phrase phrase) const {
    std::string out;
    for (std::size_t i = phrase.first; i < phrase.second; ++i) {
      if (tokens_[i].space_before && !out.empty()) out += ' ';
      out += tokens_[i].text;
    }
    return out;
  }

  // Obsolete syntax lets white space and comments surround the dots, but two words need a dot between.
  std::expected<std::string, ParseError> local_part(Phrase phrase) const {
    std::string out;
    bool after_word = false;
    for (std::size_t i = phrase.first; i < phrase.second; ++i) {
      const Token& token = tokens_[i];
      if (token.kind == Kind::Special) {
        out += '.';
        after_word = false;
        continue;
      }
      if (token.kind == Kind::Literal || after_word) return fail(token.offset, "malformed local part");
      out += token.kind == Kind::Quoted ? quote(token.text) : token.text;
      after_word = true;
    }
    return out;
  }

  std::expected<std::string, ParseError> domain() {
    if (peek().kind == Kind::Literal) return tokens_[pos_++].text;
    if (peek().kind != Kind::Atom) return fail(peek().offset, "missing domain");
    std::string out = tokens_[pos_++].text;
    while (at_special('.')) {
      ++pos_;
      if (peek().kind != Kind::Atom) return fail(peek().offset, "malformed domain");
      out += '.';
      out += tokens_[pos_++].text;
    }
    return out;
  }

  std::expected<std::string, ParseError> addr_spec(Phrase local) {
    auto local_text = local_part(local);
    if (!local_text) return local_text;
    ++pos_;  // "@"
    auto host = domain();
    if (!host) return host;
    return *local_text + "@" + *host;
  }

  // "<" [route ":"] addr-spec ">"; "<>" stands for no address and a domain-less "<name>" is tolerated.
  std::expected<std::string, ParseError> angle_addr() {
    const std::size_t open = peek().offset;
    ++pos_;
    if (at_special('@') || at_special(',')) {
      while (at_special('@') || at_special(',')) {
        if (at_special(',')) {
          ++pos_;
          continue;
        }
        ++pos_;
        if (auto hop = domain(); !hop) return std::unexpected(hop.error());
      }
      if (!at_special(':')) return fail(peek().offset, "malformed route");
      ++pos_;
    }
    std::string address;
    const Phrase local = phrase();
    if (at_special('@')) {
      auto spec = addr_spec(local);
      if (!spec) return spec;
      address = std::move(*spec);
    } else if (local.first != local.second) {
      auto spec = local_part(local);
      if (!spec) return spec;
      address = std::move(*spec);
    }
    if (at_end()) return fail(open, "unterminated angle address");
    if (!at_special('>')) return fail(peek().offset, "unexpected text in angle address");
    ++pos_;
    return address;
  }

  // Where a run of words, dots, domain literals and at signs from the current token ends.
  std::size_t display_name_end() const {
    std::size_t at = pos_;
    for (;;) {
      const Token& token = tokens_[at];
      const bool special = token.kind == Kind::Special && (token.text[0] == '.' || token.text[0] == '@');
      if (!is_word(token) && token.kind != Kind::Literal && !special) return at;
      ++at;
    }
  }

  // Past a broken element: to the next comma, having moved at least one token from `start`.
  void skip_element(std::size_t start) {
    if (pos_ == start && !at_end()) ++pos_;
    while (!at_end() && !at_special(',')) ++pos_;
  }

  bool at_entry_end(bool in_group) const { return at_end() || at_special(',') || (in_group && at_special(';')); }

  // One mailbox or group; none for an empty list element (only comments or white space).
  std::expected<std::optional<Address>, ParseError> address_entry(bool in_group, bool tolerant = false) {
    const Phrase words = phrase();
    const bool has_words = words.first != words.second;
    if (at_special('<')) {
      auto address = angle_addr();
      if (!address) return std::unexpected(address.error());
      return Address{Mailbox{display_text(words), std::move(*address)}};
    }
    if (at_special(':')) {
      if (in_group) return fail(peek().offset, "group inside a group");
      return group(display_text(words), tolerant);
    }
    if (at_special('@')) {
      // An unquoted "@" in a display name ("bob@example.com <bob@example.com>"): the address is the one
      // in angle brackets, and the name only ends there.
      if (const std::size_t open = display_name_end(); tokens_[open].kind == Kind::Special && tokens_[open].text[0] == '<') {
        pos_ = open;
        auto address = angle_addr();
        if (!address) return std::unexpected(address.error());
        return Address{Mailbox{display_text({words.first, open}), std::move(*address)}};
      }
      auto address = addr_spec(words);
      if (!address) return std::unexpected(address.error());
      return Address{Mailbox{{}, std::move(*address)}};
    }
    if (!at_entry_end(in_group) && !(tolerant && at_special(';'))) return fail(peek().offset, "unexpected character");
    if (!has_words) return std::optional<Address>{};
    return Address{Mailbox{{}, display_text(words)}};
  }

  // `tolerant`: a broken member is skipped to the next comma or ";", and a group the text ends in keeps
  // its members.
  std::expected<std::optional<Address>, ParseError> group(std::string name, bool tolerant = false) {
    const std::size_t colon = peek().offset;
    ++pos_;
    Group result{std::move(name), {}};
    for (;;) {
      skip_commas();
      if (at_special(';')) {
        ++pos_;
        return Address{std::move(result)};
      }
      if (at_end()) {
        if (tolerant) return Address{std::move(result)};
        return fail(colon, "unterminated group");
      }
      const std::size_t start = pos_;
      auto member = address_entry(true);
      if (member && *member) result.members.push_back(std::get<Mailbox>(std::move(**member)));
      if (member && at_entry_end(true)) continue;
      if (!tolerant) {
        if (!member) return std::unexpected(member.error());
        return fail(peek().offset, "expected a comma after a group member");
      }
      if (!member) pos_ = start;
      if (!member || pos_ == start) {
        if (pos_ == start && !at_end()) ++pos_;
        while (!at_end() && !at_special(',') && !at_special(';')) ++pos_;
      }
    }
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<Address> read_address_list(std::string_view text) {
  if (auto strict = parse_address_list(text)) return std::move(*strict);
  return Parser(std::move(*tokenize(text, true))).tolerant_list();
}

std::expected<std::vector<Address>, ParseError> parse_address_list(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(tokens.error());
  return Parser(std::move(*tokens)).address_list();
}

std::string join_address(std::string_view local_part, std::string_view domain) {
  std::string out = is_dot_atom(local_part) || is_quoted_string(local_part) ? std::string(local_part) : quote(local_part);
  out += '@';
  out += domain;
  return out;
}

}  // namespace quenrift_mail_core::addr
