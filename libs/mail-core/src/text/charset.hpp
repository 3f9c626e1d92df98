#pragma once
// Character sets: a label is resolved through the WHATWG Encoding Standard's label table first (what
// browsers do, e.g. "iso-8859-1" and "us-ascii" mean windows-1252), then through a table of legacy mail
// labels, then through whatever names iconv itself accepts. Conversion to UTF-8 is lossy and never fails.
// RFC 2047 words and MIME bodies go through the same path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenrift_mail_core::text::charset {

// The encoding a label names (an iconv name, or "UTF-8", "replacement", "x-user-defined"); none when
// no table and no iconv conversion knows it. Labels are case-blind, surrounding blanks and an RFC 2231
// language suffix ("utf-8*en") are ignored.
std::optional<std::string> resolve(std::string_view label);

// `bytes` in the encoding `label` names, as UTF-8. Invalid input becomes U+FFFD; an unknown label reads
// the bytes as ASCII with U+FFFD for every byte above 0x7F.
std::string to_utf8(std::string_view bytes, std::string_view label);

// Whether a body whose declared charset is `label` (none or blank when it declares none) is read as
// UTF-8 when its bytes are valid UTF-8: when it declares nothing, or only US-ASCII, which servers also
// report for a part that declares nothing and which 8-bit bytes cannot be. The reader and the list
// line read a body by this one rule; such a body that is not UTF-8 is windows-1252.
bool utf8_when_valid(std::optional<std::string_view> label);

// Every label of the tables, and whether an encoding `resolve` gives is converted here rather than by
// iconv: what a test needs to check each label against the converter.
std::vector<std::string_view> table_labels();
bool converted_here(std::string_view encoding);

}  // namespace quenrift_mail_core::text::charset
