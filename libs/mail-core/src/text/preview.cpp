// Turns the start of a body into the one-line preview of a message list. Each step is one pass that builds
// a new text; case-blind searches run on an ASCII-lower-cased copy with the same byte offsets.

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

template <typename Visit>
void for_each_word(std::string_view text, Visit visit) {
  std::size_t word_begin = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    bool white = false;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      white = utf8::is_white_space(static_cast<unsigned char>(text[pos]));
    } else if (const auto decoded = utf8::decode(text, pos)) {
      length = decoded->length;
      white = utf8::is_white_space(decoded->scalar);
    }
    if (white && word_begin != std::string_view::npos) {
      visit(text.substr(word_begin, pos - word_begin));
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
  for_each_word(text, [&](std::string_view word) {
    if (!keep(word)) return;
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  });
  return out;
}

// Style-sheet rules: a selector and a braced block that holds a ":" go; other braced text stays.
std::string drop_style_rules(std::string_view text) {
  ForwardFinder next_close(text, "}");
  ForwardFinder next_colon(text, ":");
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    const std::size_t close = next_close.find(open + 1);
    const std::size_t block_end = close == std::string_view::npos ? text.size() : close;
    const std::size_t colon = next_colon.find(open + 1);
    if (colon == std::string_view::npos || colon >= block_end) {
      const std::size_t kept_end = close == std::string_view::npos ? open + 1 : close + 1;
      out.append(text.substr(pos, kept_end - pos));
      pos = kept_end;
      continue;
    }
    const std::string_view before = text.substr(pos, open - pos);
    if (const std::size_t cut = before.find_last_of("}\n"); cut != std::string_view::npos) {
      out.append(before.substr(0, cut + 1));
    }
    if (close == std::string_view::npos) return out;
    pos = close + 1;
  }
}

std::string braces_to_spaces(std::string text) {
  for (char& c : text) {
    if (c == '{' || c == '}') c = ' ';
  }
  return text;
}

bool is_decoration(char c) { return c == '=' || c == '-' || c == '*' || c == '_' || c == '#'; }

std::string drop_decoration_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_decoration(text[pos])) {
      out.push_back(text[pos++]);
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

bool starts_with_link_scheme(std::string_view lower) {
  return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
}

// "[text](target)" becomes "text" when the target is a web or mail address without white space.
std::string unwrap_links(std::string_view text) {
  const std::string lower = utf8::ascii_lower(text);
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
      if (bracket + 1 < text.size() && text[bracket + 1] == '(' && starts_with_link_scheme(std::string_view(lower).substr(target))) {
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
    const std::size_t http = view.find("http", search);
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
    const std::size_t hit = lower.find(kPlaceholder, pos);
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

bool is_invisible(char32_t c) {
  return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF;
}

std::string drop_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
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
  const std::string joined = join_words(drop_invisible(as_utf8(input)), [](std::string_view) { return true; });
  std::string_view cut = utf8::take_chars(joined, preview_max_chars);
  if (utf8::count_chars(cut) == preview_max_chars) {
    const std::size_t space = cut.rfind(' ');
    if (space != std::string_view::npos && space > kLastSpaceMinOffset) cut = cut.substr(0, space);
  }
  return std::string(utf8::trim(cut));
}

}  // namespace quenrift_mail_core::text
