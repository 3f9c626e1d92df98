// HTML to text by scanning for tags, not by parsing: the result only needs line breaks where blocks were,
// and the scan stays linear on any input (every repeated search goes through a ForwardFinder).

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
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
constexpr std::size_t kLongestBlockTag = 10;

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` lower-cased (ASCII only) is `lower`; compared in place, with no lower-cased copy.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower_char(text[i]) != lower[i]) return false;
  }
  return true;
}

std::optional<std::string_view> named_reference(std::string_view name) {
  if (name.size() > kLongestName) return std::nullopt;
  for (const NamedReference& row : kNamedReferences) {
    if (equals_ascii_lower(name, row.name)) return row.replacement;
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

// The white-space scalar at `pos`, as its length in bytes, or 0 when the character there is not white space
// (a broken sequence is not white space, and is passed over one byte at a time).
std::size_t white_space_length(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return byte == ' ' || (byte >= 0x09 && byte <= 0x0D) ? 1 : 0;
  const auto decoded = utf8::decode(text, pos);
  return decoded && utf8::is_white_space(decoded->scalar) ? decoded->length : 0;
}

// The name of a tag from its inside: first word, leading "/" removed; a trailing "/" of a self-closing
// tag ("<br/>") is removed too, so that it breaks the line like "<br>". It is a view into `inside`, with
// its case as written.
std::string_view tag_name(std::string_view inside) {
  std::size_t begin = 0;
  while (begin < inside.size()) {
    const std::size_t length = white_space_length(inside, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = begin;
  while (end < inside.size() && white_space_length(inside, end) == 0) ++end;
  std::string_view name = inside.substr(begin, end - begin);
  while (name.starts_with('/')) name.remove_prefix(1);
  while (name.ends_with('/')) name.remove_suffix(1);
  return name;
}

bool is_block_tag(std::string_view name) {
  if (name.empty() || name.size() > kLongestBlockTag) return false;
  for (const std::string_view block : kBlockTags) {
    if (equals_ascii_lower(name, block)) return true;
  }
  return false;
}

std::string_view trim_end(std::string_view line) {
  // Most lines end in ASCII: then the end is found from the back without decoding the line.
  std::size_t last = line.size();
  while (last > 0 && static_cast<unsigned char>(line[last - 1]) < 0x80 &&
         utf8::is_white_space(static_cast<unsigned char>(line[last - 1]))) {
    --last;
  }
  if (last == 0 || static_cast<unsigned char>(line[last - 1]) < 0x80) return line.substr(0, last);
  const std::string_view trimmed = utf8::trim(line);
  if (trimmed.empty()) return {};
  return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

}  // namespace

namespace {

// Writes to the front of the buffer it reads from. Every stage of html_to_text makes its text no longer
// than what it has read so far (an element goes, a tag becomes at most a line feed, a character reference
// is never shorter than what it stands for), so the whole conversion runs in one buffer; a multi-megabyte
// body then costs one buffer instead of a fresh copy per stage.
class InPlace {
 public:
  explicit InPlace(char* data) : data_(data) {}
  void append(std::string_view piece) {
    if (piece.data() != data_ + size_) std::memmove(data_ + size_, piece.data(), piece.size());
    size_ += piece.size();
  }
  void push_back(char c) { data_[size_++] = c; }
  std::size_t size() const { return size_; }

 private:
  char* data_;
  std::size_t size_ = 0;
};

// The stripping pass, into a fresh string or in place.
// `unsettled` (when given) is set when an element's end lies beyond the text: on a head of a longer text,
// what the element swallows is then not known yet.
template <typename Out>
void strip_element_into(Out& out, std::string_view text, std::string_view name, bool* unsettled = nullptr) {
  const std::string opening = "<" + utf8::ascii_lower(name);
  const std::string closing = "</" + utf8::ascii_lower(name);
  ForwardFinder next_opening(text, opening, ForwardFinder::Case::blind);
  ForwardFinder next_closing(text, closing, ForwardFinder::Case::blind);
  ForwardFinder gt_after_closing(text, ">");
  ForwardFinder gt_after_opening(text, ">");
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = next_opening.find(pos);
    if (open == std::string::npos) {
      out.append(text.substr(pos));
      return;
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
    if (unsettled != nullptr) {
      *unsettled = true;
      return;
    }
    const std::size_t gt = gt_after_opening.find(after_open);
    if (gt == std::string::npos) return;  // an unterminated tag swallows the rest
    pos = gt + 1;
  }
}

// Appends `text` with its character references decoded, into a fresh string or in place. `unsettled`
// (when given) is set by a "&" with no ";" after it in the text.
template <typename Out>
void append_decoded(Out& out, std::string_view text, bool* unsettled = nullptr) {
  ForwardFinder next_semicolon(text, ";");
  std::size_t pos = 0;
  for (;;) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      return;
    }
    out.append(text.substr(pos, amp - pos));
    pos = amp + 1;
    const std::size_t semicolon = next_semicolon.find(amp + 1);
    if (semicolon == std::string_view::npos && unsettled != nullptr) {
      *unsettled = true;
      return;
    }
    if (semicolon == std::string_view::npos || semicolon == amp + 1) {
      out.push_back('&');
      continue;
    }
    const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
    if (const auto replacement = named_reference(name)) {
      out.append(*replacement);
      pos = semicolon + 1;
    } else if (const auto scalar = numeric_reference(name)) {
      std::string encoded;
      utf8::append(encoded, *scalar);
      out.append(encoded);
      pos = semicolon + 1;
    } else {
      out.push_back('&');
    }
  }
}

// Runs one in-place stage over the whole of `buffer` and cuts it to what the stage wrote.
template <typename Stage>
void rewrite(std::string& buffer, Stage stage) {
  InPlace out(buffer.data());
  stage(out, std::string_view(buffer));
  buffer.resize(out.size());
}

// Tags out (block tags leave a line feed), character references decoded. `unsettled` as above: a tag or a
// reference in the last run of text that does not end within the text.
void tags_to_text(InPlace& out, std::string_view text, bool* unsettled = nullptr) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) {
      append_decoded(out, text.substr(pos), unsettled);
      return;
    }
    append_decoded(out, text.substr(pos, lt - pos));
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      if (unsettled != nullptr) *unsettled = true;
      return;
    }
    const bool breaks = is_block_tag(tag_name(text.substr(lt + 1, gt - lt - 1)));
    if (breaks) out.push_back('\n');
    pos = gt + 1;
  }
}

// At most two empty lines in a row, trailing blanks of each line dropped, in place. Only a last line
// without its line feed gains a byte; room for it is made before reading, so the buffer never moves under
// the lines being read.
void normalise_lines_in_place(std::string& text) {
  const std::size_t size = text.size();
  text.push_back('\0');
  InPlace out(text.data());
  int blank_run = 0;
  for_each_line(std::string_view(text.data(), size), [&](std::string_view line) {
    const std::string_view kept = trim_end(line);
    if (!kept.empty()) {
      out.append(kept);
      out.push_back('\n');
      blank_run = 0;
    } else if (++blank_run <= 2) {
      out.push_back('\n');
    }
  });
  text.resize(out.size());
}

}  // namespace

std::string strip_element(std::string_view text, std::string_view name) {
  std::string out;
  out.reserve(text.size());
  strip_element_into(out, text, name);
  return out;
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_decoded(out, text);
  return out;
}

std::string html_to_text(std::string_view html) {
  std::string text(html);
  for (const std::string_view element : {"script", "style", "title"}) {
    rewrite(text, [&](InPlace& out, std::string_view in) { strip_element_into(out, in, element); });
  }
  rewrite(text, [](InPlace& out, std::string_view in) { tags_to_text(out, in); });
  normalise_lines_in_place(text);
  const std::string_view trimmed = utf8::trim(text);
  const auto offset = static_cast<std::size_t>(trimmed.data() - text.data());
  text.resize(offset + trimmed.size());
  text.erase(0, offset);
  return text;
}

namespace {

bool is_markup_byte(char c) { return c == '<' || c == '>' || c == '&' || c == ';'; }

// Where to cut the head: before `near`, at a character boundary that ends a run of bytes that can neither
// start nor end a tag or a reference, so that no search of the conversion can match across the cut.
std::optional<std::size_t> quiet_cut(std::string_view html, std::size_t near) {
  constexpr std::size_t kQuietRun = 16;
  constexpr std::size_t kLookBack = 4096;
  std::size_t run = 0;
  for (std::size_t end = near; end > 0 && near - end < kLookBack; --end) {
    run = is_markup_byte(html[end - 1]) ? 0 : run + 1;
    if (run < kQuietRun) continue;
    const std::size_t cut = end - 1 + kQuietRun;
    if ((static_cast<unsigned char>(html[cut]) & 0xC0) != 0x80) return cut;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> html_text_of_head(std::string_view html, std::size_t head_bytes) {
  if (head_bytes >= html.size()) return std::nullopt;
  const auto cut = quiet_cut(html, head_bytes);
  if (!cut) return std::nullopt;
  std::string text(html.substr(0, *cut));
  bool unsettled = false;
  for (const std::string_view element : {"script", "style", "title"}) {
    rewrite(text, [&](InPlace& out, std::string_view in) { strip_element_into(out, in, element, &unsettled); });
    if (unsettled) return std::nullopt;
  }
  rewrite(text, [&](InPlace& out, std::string_view in) { tags_to_text(out, in, &unsettled); });
  if (unsettled) return std::nullopt;
  // The last line may go on past the cut; only whole lines are settled.
  const std::size_t last_feed = text.rfind('\n');
  if (last_feed == std::string::npos) return std::nullopt;
  text.resize(last_feed + 1);
  normalise_lines_in_place(text);
  return text;
}

}  // namespace quenrift_mail_core::text
