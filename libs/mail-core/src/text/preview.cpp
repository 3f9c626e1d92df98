// Turns the start of a body into the one-line preview of a message list. Each step is one pass that builds
// a new text; case-blind searches run on an ASCII-lower-cased copy with the same byte offsets.

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/forward_finder.hpp"

namespace quenrift_mail_core::text {
namespace {

constexpr std::size_t kMaxLinkTextChars = 120;
constexpr std::size_t kLastSpaceMinOffset = 90;  // bytes

bool is_ascii_white_space(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// ASCII bytes that are not white space: inside a word they only lengthen it.
constexpr std::array<bool, 256> kAsciiWordByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0x21; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = true;
  return table;
}();

// Calls `visit` with each run of non-white-space characters until it returns false.
template <typename Visit>
void for_each_word(std::string_view text, Visit visit) {
  std::size_t word_begin = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    bool white = false;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      white = is_ascii_white_space(static_cast<unsigned char>(text[pos]));
      if (!white && word_begin != std::string_view::npos) {
        // Inside a word, its plain ASCII letters need no decision each.
        while (pos + 1 < text.size() && kAsciiWordByte[static_cast<unsigned char>(text[pos + 1])]) ++pos;
      }
    } else if (const auto decoded = utf8::decode(text, pos)) {
      length = decoded->length;
      white = utf8::is_white_space(decoded->scalar);
    }
    if (white && word_begin != std::string_view::npos) {
      if (!visit(text.substr(word_begin, pos - word_begin))) return;
      word_begin = std::string_view::npos;
    } else if (!white && word_begin == std::string_view::npos) {
      word_begin = pos;
    }
    pos += length;
  }
  if (word_begin != std::string_view::npos) visit(text.substr(word_begin));
}

std::string join_words(std::string_view text, auto keep) {
  std::string out;
  out.reserve(text.size());
  // Kept words that stand one space apart in the text are copied as one piece: most text is just that.
  std::size_t piece_begin = std::string_view::npos;
  std::size_t piece_end = 0;
  const auto flush = [&] {
    if (piece_begin == std::string_view::npos) return;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(piece_begin, piece_end - piece_begin));
  };
  for_each_word(text, [&](std::string_view word) {
    if (!keep(word)) return true;
    const auto begin = static_cast<std::size_t>(word.data() - text.data());
    if (piece_begin != std::string_view::npos && begin == piece_end + 1 && text[piece_end] == ' ') {
      piece_end = begin + word.size();
      return true;
    }
    flush();
    piece_begin = begin;
    piece_end = begin + word.size();
    return true;
  });
  flush();
  return out;
}

// Style-sheet blocks: a braced block that holds a ":" goes; other braced text stays, and so does every
// word outside a block that goes (the selector in front of it too: prose and code use braces as well,
// "the setting is {timeout: 5} as discussed"). An opening brace without its closing one starts no block.
std::string drop_style_rules(std::string_view text) {
  ForwardFinder next_close(text, "}");
  ForwardFinder next_colon(text, ":");
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('{', pos);
    const std::size_t close = open == std::string_view::npos ? std::string_view::npos : next_close.find(open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    const std::size_t colon = next_colon.find(open + 1);
    if (colon == std::string_view::npos || colon >= close) {
      out.append(text.substr(pos, close + 1 - pos));
    } else {
      out.append(text.substr(pos, open - pos));
    }
    pos = close + 1;
  }
}

void replace_byte(std::string& text, char from, char to) {
  for (void* hit = std::memchr(text.data(), from, text.size()); hit != nullptr;) {
    char* at = static_cast<char*>(hit);
    *at = to;
    hit = std::memchr(at + 1, from, static_cast<std::size_t>(text.data() + text.size() - at - 1));
  }
}

std::string braces_to_spaces(std::string text) {
  replace_byte(text, '{', ' ');
  replace_byte(text, '}', ' ');
  return text;
}

constexpr std::array<bool, 256> kDecoration = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("=-*_#")) table[c] = true;
  return table;
}();

bool is_decoration(char c) { return kDecoration[static_cast<unsigned char>(c)]; }

// The next decoration character at or after `pos`, four bytes a round while none is among them.
std::size_t next_decoration(std::string_view text, std::size_t pos) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (pos + 4 <= text.size() &&
         !(kDecoration[bytes[pos]] | kDecoration[bytes[pos + 1]] | kDecoration[bytes[pos + 2]] | kDecoration[bytes[pos + 3]])) {
    pos += 4;
  }
  while (pos < text.size() && !kDecoration[bytes[pos]]) ++pos;
  return pos;
}

std::string drop_decoration_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_decoration(text[pos])) {
      const std::size_t end = next_decoration(text, pos + 1);
      out.append(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && is_decoration(text[end])) ++end;
    if (end - pos <= 3) {
      out.append(text.substr(pos, end - pos));
    } else if (!out.empty() && out.back() != ' ' && end < text.size()) {
      out.push_back(' ');
    }
    pos = end;
  }
  return out;
}

// Whether `text` starts with the lower-case `prefix` in any ASCII case.
bool starts_with_case_blind(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
  }
  return true;
}

bool starts_with_link_scheme(std::string_view text) {
  return starts_with_case_blind(text, "http://") || starts_with_case_blind(text, "https://") ||
         starts_with_case_blind(text, "mailto:");
}

// "[text](target)" becomes "text" when the target is a web or mail address without white space.
std::string unwrap_links(std::string_view text) {
  ForwardFinder next_bracket(text, "]");
  ForwardFinder next_paren(text, ")");
  // Many "[" can share one "]"; the verdict on the target after that "]" is worked out once.
  std::size_t judged_bracket = std::string_view::npos;
  std::size_t judged_paren = std::string_view::npos;  // npos: that target does not qualify
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('[', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t bracket = next_bracket.find(open + 1);
    if (bracket != std::string_view::npos && bracket != judged_bracket) {
      judged_bracket = bracket;
      judged_paren = std::string_view::npos;
      const std::size_t target = bracket + 2;
      if (bracket + 1 < text.size() && text[bracket + 1] == '(' && starts_with_link_scheme(text.substr(target))) {
        const std::size_t paren = next_paren.find(target);
        if (paren != std::string_view::npos && !utf8::contains_white_space(text.substr(target, paren - target))) {
          judged_paren = paren;
        }
      }
    }
    const std::string_view link_text = bracket == std::string_view::npos ? std::string_view() : text.substr(open + 1, bracket - open - 1);
    if (bracket != std::string_view::npos && judged_paren != std::string_view::npos &&
        utf8::count_chars(utf8::take_chars(link_text, kMaxLinkTextChars + 1)) <= kMaxLinkTextChars) {
      out.append(link_text);
      pos = judged_paren + 1;
    } else {
      out.push_back('[');
      pos = open + 1;
    }
  }
}

// Where `needle` next occurs in `haystack` at or after `from`: memmem, because a needle starting with a
// common letter sends string_view::find through one memchr per occurrence of that letter.
std::size_t find_from(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  const void* hit = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

// The end of a bare address starting at `pos`: the first white space, ")" or "]".
std::size_t address_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    if (text[pos] == ')' || text[pos] == ']') return pos;
    const auto decoded = utf8::decode(text, pos);
    if (decoded && utf8::is_white_space(decoded->scalar)) return pos;
    pos += decoded ? decoded->length : 1;
  }
  return pos;
}

std::string drop_bare_addresses(std::string_view text) {
  const std::string lower = utf8::ascii_lower(text);
  const std::string_view view = lower;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t search = 0;
  for (;;) {
    const std::size_t http = find_from(view, "http", search);
    if (http == std::string_view::npos) break;
    const std::string_view rest = view.substr(http + 4);
    if (!rest.starts_with("://") && !rest.starts_with("s://")) {
      search = http + 1;
      continue;
    }
    std::size_t keep_end = http;
    if (http > pos && text[http - 1] == '[') --keep_end;
    out.append(text.substr(pos, keep_end - pos));
    pos = address_end(text, http);
    search = pos;
  }
  out.append(text.substr(pos));
  return out;
}

std::string drop_company_logo(std::string_view text) {
  constexpr std::string_view kPlaceholder = "company logo";
  const std::string lower = utf8::ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = find_from(lower, kPlaceholder, pos);
    if (hit == std::string::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.push_back(' ');
    pos = hit + kPlaceholder.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool is_bracket_noise(std::string_view word) {
  return word.size() <= 6 && word.find_first_not_of("#[]()") == std::string_view::npos;
}

std::string drop_leading_prefix(std::string text) {
  constexpr std::string_view kPrefix = "itunes connect";
  if (!utf8::ascii_lower(std::string_view(text).substr(0, kPrefix.size())).starts_with(kPrefix)) return text;
  return std::string(utf8::trim(std::string_view(text).substr(kPrefix.size())));
}

// Characters a list line never shows: invisible ones, controls, and U+FFFD, which stands for bytes that
// could not be read (binary a broken message let through).
bool is_invisible(char32_t c) {
  return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF || c < 0x20 ||
         (c >= 0x7F && c <= 0x9F) || c == 0xFFFD;
}

bool is_printable_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

std::string drop_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      std::size_t end = pos;
      while (end < text.size() && is_printable_ascii(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text.substr(pos, end - pos));
      pos = end == pos ? pos + 1 : end;  // an ASCII control goes
      continue;
    }
    const auto decoded = utf8::decode(text, pos);
    const std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || !is_invisible(decoded->scalar)) out.append(text.substr(pos, length));
    pos += length;
  }
  return out;
}

std::string as_utf8(std::string_view text) { return utf8::valid(text) ? std::string(text) : utf8::to_lossy(text); }

// The words of `text` without their invisible characters, joined by single spaces (a word of nothing but
// invisible characters is no word). Joining stops once `enough_bytes` are there: a preview only ever
// looks at its first characters, and a long body need not be joined to its end.
std::string join_visible_words(std::string_view text, std::size_t enough_bytes) {
  std::string out;
  for_each_word(text, [&](std::string_view word) {
    const std::size_t before = out.size();
    if (!out.empty()) out.push_back(' ');
    const std::size_t word_start = out.size();
    out.append(drop_invisible(word));
    if (out.size() == word_start) out.resize(before);
    return out.size() < enough_bytes;
  });
  return out;
}

}  // namespace

std::string clean_preview_markup(std::string_view input) {
  std::string text = as_utf8(input);
  text = decode_entities(decode_entities(text));
  text = strip_element(strip_element(strip_element(text, "script"), "style"), "title");
  text = drop_style_rules(text);
  text = html_to_text(text);
  text = braces_to_spaces(std::move(text));
  text = drop_decoration_runs(text);
  text = unwrap_links(text);
  text = drop_bare_addresses(text);
  text = drop_company_logo(text);
  text = join_words(text, [](std::string_view word) { return !is_bracket_noise(word); });
  return drop_leading_prefix(std::move(text));
}

std::string squash_preview(std::string_view input) {
  // A character takes at most four bytes, so this many bytes hold more characters than are kept.
  const std::string joined = join_visible_words(as_utf8(input), 4 * (preview_max_chars + 1));
  std::string_view cut = utf8::take_chars(joined, preview_max_chars);
  if (utf8::count_chars(cut) == preview_max_chars) {
    const std::size_t space = cut.rfind(' ');
    if (space != std::string_view::npos && space > kLastSpaceMinOffset) cut = cut.substr(0, space);
  }
  return std::string(utf8::trim(cut));
}

}  // namespace quenrift_mail_core::text
