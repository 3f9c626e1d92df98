// HTML to text by scanning for tags, not by parsing: the result only needs line breaks where blocks were,
// and the scan stays linear on any input (every repeated search goes through a ForwardFinder).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/forward_finder.hpp"
#include "text/plain_text.hpp"

namespace quenrift_mail_core::text {
namespace {

struct NamedReference {
  std::string_view name;
  std::string_view replacement;
};

// Typographic quotes become ASCII quotes and the spaces an ASCII space, so previews stay plain.
constexpr std::array kNamedReferences = std::to_array<NamedReference>({
    {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"#39", "'"}, {"zwj", ""}, {"lrm", ""}, {"rlm", ""},
    {"shy", ""}, {"reg", "\xC2\xAE"}, {"mdash", "\xE2\x80\x94"}, {"middot", "\xC2\xB7"},
    {"quot", "\""}, {"apos", "'"}, {"bull", "\xE2\x80\xA2"}, {"zwnj", ""}, {"copy", "\xC2\xA9"},
    {"euro", "\xE2\x82\xAC"}, {"nbsp", " "}, {"ensp", " "}, {"emsp", " "}, {"ndash", "\xE2\x80\x93"},
    {"lsquo", "'"}, {"rsquo", "'"}, {"ldquo", "\""}, {"rdquo", "\""}, {"laquo", "\xC2\xAB"},
    {"raquo", "\xC2\xBB"}, {"trade", "\xE2\x84\xA2"}, {"pound", "\xC2\xA3"}, {"thinsp", " "},
    {"hellip", "\xE2\x80\xA6"},
});
constexpr std::size_t kLongestName = 6;

constexpr std::array<std::string_view, 9> kBlockTags = {"p", "br", "li", "tr", "h1", "h2", "h3", "div", "blockquote"};

std::optional<std::string_view> named_reference(std::string_view name) {
  if (name.size() > kLongestName) return std::nullopt;
  const std::string lower = utf8::ascii_lower(name);
  for (const NamedReference& row : kNamedReferences) {
    if (row.name == lower) return row.replacement;
  }
  return std::nullopt;
}

int digit_value(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// An unsigned 32-bit number with at most one leading "+"; none for a bare sign, other characters or overflow.
std::optional<std::uint32_t> read_number(std::string_view digits, unsigned base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<char32_t> numeric_reference(std::string_view name) {
  std::optional<std::uint32_t> number;
  if (name.starts_with("#x") || name.starts_with("#X")) {
    number = read_number(name.substr(2), 16);
  } else if (name.starts_with('#')) {
    number = read_number(name.substr(1), 10);
  }
  if (!number || *number == 0 || *number > 0x10FFFF || (*number >= 0xD800 && *number <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*number);
}

// The name of a tag from its inside: first word, leading "/" removed; a trailing "/" of a self-closing
// tag ("<br/>") is removed too, so that it breaks the line like "<br>".
std::string tag_name(std::string_view inside) {
  const std::string lower = utf8::ascii_lower(utf8::trim(inside));
  std::string_view name = lower;
  for (std::size_t pos = 0; pos < name.size();) {
    const auto decoded = utf8::decode(name, pos);
    if (decoded && utf8::is_white_space(decoded->scalar)) {
      name = name.substr(0, pos);
      break;
    }
    pos += decoded ? decoded->length : 1;
  }
  while (name.starts_with('/')) name.remove_prefix(1);
  while (name.ends_with('/')) name.remove_suffix(1);
  return std::string(name);
}

bool is_block_tag(std::string_view name) {
  for (const std::string_view block : kBlockTags) {
    if (block == name) return true;
  }
  return false;
}

std::string_view trim_end(std::string_view line) {
  const std::string_view trimmed = utf8::trim(line);
  if (trimmed.empty()) return {};
  return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

// At most two empty lines in a row, trailing blanks of each line dropped.
std::string normalise_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int blank_run = 0;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view kept = trim_end(line);
    if (!kept.empty()) {
      out.append(kept);
      out.push_back('\n');
      blank_run = 0;
    } else if (++blank_run <= 2) {
      out.push_back('\n');
    }
  });
  return out;
}

}  // namespace

std::string strip_element(std::string_view text, std::string_view name) {
  const std::string opening = "<" + utf8::ascii_lower(name);
  const std::string closing = "</" + utf8::ascii_lower(name);
  ForwardFinder next_opening(text, opening, ForwardFinder::Case::blind);
  ForwardFinder next_closing(text, closing, ForwardFinder::Case::blind);
  ForwardFinder gt_after_closing(text, ">");
  ForwardFinder gt_after_opening(text, ">");
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = next_opening.find(pos);
    if (open == std::string::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t after_open = open + opening.size();
    const std::size_t close = next_closing.find(after_open);
    if (close != std::string::npos) {
      const std::size_t gt = gt_after_closing.find(close + closing.size());
      if (gt != std::string::npos) {
        pos = gt + 1;
        continue;
      }
    }
    const std::size_t gt = gt_after_opening.find(after_open);
    if (gt == std::string::npos) return out;  // an unterminated tag swallows the rest
    pos = gt + 1;
  }
}

std::string decode_entities(std::string_view text) {
  ForwardFinder next_semicolon(text, ";");
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, amp - pos));
    pos = amp + 1;
    const std::size_t semicolon = next_semicolon.find(amp + 1);
    if (semicolon == std::string_view::npos || semicolon == amp + 1) {
      out.push_back('&');
      continue;
    }
    const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
    if (const auto replacement = named_reference(name)) {
      out.append(*replacement);
      pos = semicolon + 1;
    } else if (const auto scalar = numeric_reference(name)) {
      utf8::append(out, *scalar);
      pos = semicolon + 1;
    } else {
      out.push_back('&');
    }
  }
}

std::string html_to_text(std::string_view html) {
  const std::string stripped = strip_element(strip_element(strip_element(html, "script"), "style"), "title");
  const std::string_view text = stripped;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) {
      out += decode_entities(text.substr(pos));
      break;
    }
    out += decode_entities(text.substr(pos, lt - pos));
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    if (is_block_tag(tag_name(text.substr(lt + 1, gt - lt - 1)))) out.push_back('\n');
    pos = gt + 1;
  }
  return std::string(utf8::trim(normalise_lines(out)));
}

}  // namespace quenrift_mail_core::text
